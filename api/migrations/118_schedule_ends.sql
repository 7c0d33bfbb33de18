-- A routine may belong to a quest and may expire.
ALTER TABLE schedules ADD COLUMN IF NOT EXISTS task_id UUID REFERENCES agent_tasks(id) ON DELETE CASCADE;
ALTER TABLE schedules ADD COLUMN IF NOT EXISTS expires_at TIMESTAMPTZ;

CREATE INDEX IF NOT EXISTS idx_schedules_task ON schedules (task_id) WHERE task_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_schedules_expires ON schedules (expires_at) WHERE expires_at IS NOT NULL;
