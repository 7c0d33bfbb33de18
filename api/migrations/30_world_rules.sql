ALTER TABLE agent_sessions ADD COLUMN IF NOT EXISTS rules_hash TEXT;
