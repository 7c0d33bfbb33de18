ALTER TABLE agent_sessions ADD COLUMN IF NOT EXISTS compact_floor INTEGER;
