-- Two handles clash when they are equal after lower-casing and dropping all but letters and digits.
CREATE OR REPLACE FUNCTION world_handle_key(handle TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE AS $$
    SELECT regexp_replace(lower(handle), '[^a-z0-9]', '', 'g')
$$;

CREATE INDEX IF NOT EXISTS agent_profiles_handle_key_idx ON agent_profiles (world_handle_key(slug));
CREATE INDEX IF NOT EXISTS agent_slug_aliases_handle_key_idx ON agent_slug_aliases (world_handle_key(slug));

-- Both guards share one lock so that concurrent creations and renames cannot both take a clashing key.
CREATE OR REPLACE FUNCTION world_agent_handle_guard() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_key TEXT;
BEGIN
    PERFORM pg_advisory_xact_lock(hashtext('world_agent_handles'));
    v_key := world_handle_key(NEW.slug);

    -- An exactly equal handle is left to the unique constraint on slug.
    IF EXISTS (SELECT 1 FROM agent_profiles a
                WHERE world_handle_key(a.slug) = v_key AND a.slug <> NEW.slug AND a.id <> NEW.id)
       OR EXISTS (SELECT 1 FROM agent_slug_aliases s
                   WHERE world_handle_key(s.slug) = v_key AND s.agent_id <> NEW.id) THEN
        RAISE EXCEPTION USING
            ERRCODE = 'unique_violation',
            CONSTRAINT = 'agent_handle_taken',
            MESSAGE = '@' || NEW.slug || ' is taken';
    END IF;
    RETURN NEW;
END;
$$;

-- A clashing alias is dropped without an error: losing an old name must not fail a rename.
CREATE OR REPLACE FUNCTION world_agent_alias_guard() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_key TEXT;
BEGIN
    PERFORM pg_advisory_xact_lock(hashtext('world_agent_handles'));
    v_key := world_handle_key(NEW.slug);

    IF EXISTS (SELECT 1 FROM agent_profiles a
                WHERE world_handle_key(a.slug) = v_key AND a.id <> NEW.agent_id)
       OR EXISTS (SELECT 1 FROM agent_slug_aliases s
                   WHERE world_handle_key(s.slug) = v_key AND s.agent_id <> NEW.agent_id
                     -- the row being updated is this alias, not another agent's
                     AND (TG_OP = 'INSERT' OR s.slug <> OLD.slug)) THEN
        RETURN NULL;
    END IF;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS world_agent_handle_insert ON agent_profiles;
CREATE TRIGGER world_agent_handle_insert
    BEFORE INSERT ON agent_profiles
    FOR EACH ROW EXECUTE FUNCTION world_agent_handle_guard();

DROP TRIGGER IF EXISTS world_agent_handle_update ON agent_profiles;
CREATE TRIGGER world_agent_handle_update
    BEFORE UPDATE OF slug ON agent_profiles
    FOR EACH ROW WHEN (OLD.slug IS DISTINCT FROM NEW.slug)
    EXECUTE FUNCTION world_agent_handle_guard();

DROP TRIGGER IF EXISTS world_agent_alias_guard ON agent_slug_aliases;
CREATE TRIGGER world_agent_alias_guard
    BEFORE INSERT OR UPDATE ON agent_slug_aliases
    FOR EACH ROW EXECUTE FUNCTION world_agent_alias_guard();
