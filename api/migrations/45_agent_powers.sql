ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS revoked_powers TEXT[] NOT NULL DEFAULT '{}';
