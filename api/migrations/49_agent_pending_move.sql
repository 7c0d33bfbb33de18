ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS pending_move JSONB;
