-- Named alternative values of one key, used as name@environment; 'default' is the base value.
CREATE TABLE IF NOT EXISTS world_environment_variants (
    owner_user_id UUID NOT NULL,
    name TEXT NOT NULL,
    environment TEXT NOT NULL CHECK (environment ~ '^[a-z][a-z0-9-]{0,31}$' AND environment <> 'default'),
    ciphertext BYTEA NOT NULL,
    nonce BYTEA NOT NULL CHECK (octet_length(nonce) = 12),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (owner_user_id, name, environment),
    FOREIGN KEY (owner_user_id, name) REFERENCES world_environment(owner_user_id, name) ON DELETE CASCADE
);

-- Which variant of a key an agent uses; a lapsed choice stays and is ignored by the programs.
CREATE TABLE IF NOT EXISTS world_environment_choices (
    agent_id UUID NOT NULL REFERENCES agent_profiles(id) ON DELETE CASCADE,
    owner_user_id UUID NOT NULL,
    name TEXT NOT NULL,
    environment TEXT NOT NULL,
    expires_at TIMESTAMPTZ,
    chosen_by TEXT NOT NULL DEFAULT 'person',
    chosen_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (agent_id, name),
    FOREIGN KEY (owner_user_id, name, environment)
        REFERENCES world_environment_variants(owner_user_id, name, environment) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_world_environment_choices_owner ON world_environment_choices (owner_user_id);

CREATE OR REPLACE FUNCTION world_environment_choice_owner() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM agent_profiles a
                    WHERE a.id = NEW.agent_id AND a.owner_user_id = NEW.owner_user_id) THEN
        RAISE EXCEPTION 'key environment choices need an agent of the same owner' USING ERRCODE = 'check_violation';
    END IF;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS world_environment_choice_owner ON world_environment_choices;
CREATE TRIGGER world_environment_choice_owner
    BEFORE INSERT OR UPDATE ON world_environment_choices
    FOR EACH ROW EXECUTE FUNCTION world_environment_choice_owner();

-- A new owner starts without the old owner's key choices and agent-specific command rules.
CREATE OR REPLACE FUNCTION world_environment_drop_agent_choices() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM world_environment_choices WHERE agent_id = NEW.id;
    DELETE FROM world_command_rules WHERE agent_id = NEW.id;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS world_environment_agent_choices_changed ON agent_profiles;
CREATE TRIGGER world_environment_agent_choices_changed
    AFTER UPDATE OF owner_user_id ON agent_profiles
    FOR EACH ROW WHEN (OLD.owner_user_id IS DISTINCT FROM NEW.owner_user_id)
    EXECUTE FUNCTION world_environment_drop_agent_choices();
