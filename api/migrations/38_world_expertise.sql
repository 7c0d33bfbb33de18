ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS tags TEXT[] NOT NULL DEFAULT '{}';
ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS expertise TEXT;

CREATE INDEX IF NOT EXISTS idx_agent_profiles_tags ON agent_profiles USING GIN (tags);
