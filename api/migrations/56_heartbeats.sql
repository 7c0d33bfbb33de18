ALTER TABLE schedules
    ADD COLUMN IF NOT EXISTS kind TEXT NOT NULL DEFAULT 'routine'
        CONSTRAINT schedules_kind_check CHECK (kind IN ('routine', 'heartbeat', 'action'));

-- Writers upsert an agent's one heartbeat on this index.
CREATE UNIQUE INDEX IF NOT EXISTS schedules_one_heartbeat ON schedules (agent_id) WHERE kind = 'heartbeat';
