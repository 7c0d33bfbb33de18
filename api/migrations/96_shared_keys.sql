-- Keys that are shared with every granted agent rather than owned by one person.
CREATE TABLE IF NOT EXISTS world_shared_environment (
    name TEXT NOT NULL PRIMARY KEY,
    ciphertext BYTEA NOT NULL,
    nonce BYTEA NOT NULL CHECK (octet_length(nonce) = 12),
    note TEXT NOT NULL DEFAULT '' CHECK (char_length(note) <= 500),
    updated_by UUID REFERENCES users(id) ON DELETE SET NULL,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE TABLE IF NOT EXISTS world_shared_environment_agents (
    name TEXT NOT NULL,
    agent_id UUID NOT NULL REFERENCES agent_profiles(id) ON DELETE CASCADE,
    PRIMARY KEY (name, agent_id),
    CONSTRAINT world_shared_environment_agents_key_fkey
        FOREIGN KEY (name) REFERENCES world_shared_environment(name) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS world_shared_environment_agents_agent ON world_shared_environment_agents (agent_id);

-- An agent that changes hands keeps none of its old owner's grants; the new owner grants again.
CREATE OR REPLACE FUNCTION world_environment_revoke_agent_grants() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM world_environment_agents WHERE agent_id = NEW.id;
    DELETE FROM world_shared_environment_agents WHERE agent_id = NEW.id;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS world_environment_agent_changed ON agent_profiles;
CREATE TRIGGER world_environment_agent_changed
    AFTER UPDATE OF owner_user_id ON agent_profiles
    FOR EACH ROW WHEN (OLD.owner_user_id IS DISTINCT FROM NEW.owner_user_id)
    EXECUTE FUNCTION world_environment_revoke_agent_grants();
