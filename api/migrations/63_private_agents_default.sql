ALTER TABLE agent_profiles ALTER COLUMN visibility SET DEFAULT 'private';
