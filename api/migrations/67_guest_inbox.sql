-- Work from a trusted person is not marked as a guest's.
CREATE TABLE IF NOT EXISTS world_trusted (
    owner_user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (owner_user_id, user_id),
    CHECK (owner_user_id <> user_id)
);

ALTER TABLE agent_inbox ADD COLUMN IF NOT EXISTS guest BOOLEAN NOT NULL DEFAULT FALSE;

CREATE INDEX IF NOT EXISTS idx_agent_inbox_guest_pending ON agent_inbox (agent_id)
    WHERE status = 'pending' AND guest;

-- Marks work from someone who is neither the agent's owner nor trusted by the owner. The sender is
-- the event's person, else the owner of the agent named as author. "from_owner" and "trusted" are
-- always recomputed here, so no writer can set them.
CREATE OR REPLACE FUNCTION world_inbox_guest() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_owner UUID;
    v_sender UUID;
    v_author_agent UUID;
    v_is_owner BOOLEAN := FALSE;
    v_trusted BOOLEAN := FALSE;
BEGIN
    SELECT a.owner_user_id INTO v_owner FROM agent_profiles a WHERE a.id = NEW.agent_id;

    IF NEW.event_seq IS NOT NULL THEN
        SELECT e.actor_user_id INTO v_sender FROM world_events e WHERE e.seq = NEW.event_seq;
    END IF;

    -- A malformed author id counts as no author rather than failing the writer's transaction.
    IF v_sender IS NULL AND jsonb_typeof(NEW.payload) = 'object' THEN
        v_author_agent := world_safe_uuid(NEW.payload->>'author_agent_id');
        IF v_author_agent IS NOT NULL THEN
            SELECT a.owner_user_id INTO v_sender FROM agent_profiles a WHERE a.id = v_author_agent;
        END IF;
    END IF;

    IF v_sender IS NOT NULL AND v_owner IS NOT NULL THEN
        v_is_owner := v_sender = v_owner;
        IF NOT v_is_owner THEN
            v_trusted := EXISTS (SELECT 1 FROM world_trusted t
                                  WHERE t.owner_user_id = v_owner AND t.user_id = v_sender);
        END IF;
    END IF;

    NEW.guest := v_sender IS NOT NULL AND v_owner IS NOT NULL AND NOT v_is_owner AND NOT v_trusted;

    IF jsonb_typeof(NEW.payload) = 'object' THEN
        NEW.payload := (NEW.payload - 'from_owner' - 'trusted')
            || jsonb_build_object('from_owner', v_is_owner AND v_author_agent IS NULL, 'trusted', v_trusted);
    END IF;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS agent_inbox_guest ON agent_inbox;
CREATE TRIGGER agent_inbox_guest
    BEFORE INSERT ON agent_inbox
    FOR EACH ROW EXECUTE FUNCTION world_inbox_guest();
