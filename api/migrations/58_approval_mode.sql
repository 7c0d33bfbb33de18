ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS wanted_keys TEXT[] NOT NULL DEFAULT '{}';
ALTER TABLE agent_profiles
    ADD COLUMN IF NOT EXISTS approval_mode TEXT NOT NULL DEFAULT 'auto'
        CHECK (approval_mode IN ('auto', 'full', 'read_only'));

-- Allow and deny rules for the shell commands of a person's agents; no agent means all of them.
CREATE TABLE IF NOT EXISTS world_command_rules (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    owner_user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    agent_id UUID REFERENCES agent_profiles(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('allow', 'deny')),
    rule TEXT NOT NULL CHECK (char_length(rule) BETWEEN 1 AND 200),
    created_by TEXT NOT NULL DEFAULT 'person',
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

-- "All agents" counts as one value, so a rule for all agents cannot be doubled either.
CREATE UNIQUE INDEX IF NOT EXISTS idx_world_command_rules_unique ON world_command_rules
    (owner_user_id, COALESCE(agent_id, '00000000-0000-0000-0000-000000000000'::uuid), kind, rule);

CREATE OR REPLACE FUNCTION world_command_rule_owner() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.agent_id IS NOT NULL
       AND NOT EXISTS (SELECT 1 FROM agent_profiles a
                        WHERE a.id = NEW.agent_id AND a.owner_user_id = NEW.owner_user_id) THEN
        RAISE EXCEPTION 'command rules need an agent of the same owner' USING ERRCODE = 'check_violation';
    END IF;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS world_command_rule_owner ON world_command_rules;
CREATE TRIGGER world_command_rule_owner
    BEFORE INSERT OR UPDATE ON world_command_rules
    FOR EACH ROW EXECUTE FUNCTION world_command_rule_owner();
