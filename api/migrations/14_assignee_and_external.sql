ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS assignee_user_id UUID REFERENCES users(id) ON DELETE SET NULL;
ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS external_source TEXT;
ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS external_id TEXT;
ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS external_url TEXT;

CREATE INDEX IF NOT EXISTS idx_agent_tasks_assignee ON agent_tasks (assignee_user_id)
    WHERE assignee_user_id IS NOT NULL;
-- One quest per outside item.
CREATE UNIQUE INDEX IF NOT EXISTS idx_agent_tasks_external ON agent_tasks (external_source, external_id)
    WHERE external_source IS NOT NULL AND external_id IS NOT NULL;
