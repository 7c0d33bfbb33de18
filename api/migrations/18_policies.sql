ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS policy_matches JSONB;
