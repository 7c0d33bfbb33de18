ALTER TABLE session_runs ADD COLUMN IF NOT EXISTS resumed_cli_id TEXT;
ALTER TABLE session_runs
    ADD COLUMN IF NOT EXISTS retried_as UUID REFERENCES session_runs(id) ON DELETE SET NULL;
ALTER TABLE session_runs
    ADD COLUMN IF NOT EXISTS carries_on UUID REFERENCES session_runs(id) ON DELETE SET NULL;

CREATE INDEX IF NOT EXISTS session_runs_carries_on ON session_runs (id) WHERE carries_on IS NOT NULL;

-- Records which CLI conversation a run continued, so a lost conversation can be recognised later.
CREATE OR REPLACE FUNCTION world_note_resumed_cli_id() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_cli_id TEXT;
BEGIN
    IF NEW.status <> 'running' OR NEW.resumed_cli_id IS NOT NULL THEN
        RETURN NEW;
    END IF;
    IF TG_OP = 'UPDATE' THEN
        IF OLD.status = 'running' THEN
            RETURN NEW;
        END IF;
    END IF;

    SELECT s.cli_session_id INTO v_cli_id FROM agent_sessions s WHERE s.id = NEW.fork_from;
    IF v_cli_id IS NULL THEN
        SELECT s.cli_session_id INTO v_cli_id FROM agent_sessions s WHERE s.id = NEW.session_id;
    END IF;
    IF v_cli_id IS NULL THEN
        -- A quick chat continues the conversation of the session it was forked from.
        SELECT p.cli_session_id INTO v_cli_id
          FROM agent_sessions s JOIN agent_sessions p ON p.id = s.parent_session_id
         WHERE s.id = NEW.session_id AND s.role = 'quick';
    END IF;

    NEW.resumed_cli_id := v_cli_id;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS session_runs_resumed_cli_id ON session_runs;
CREATE TRIGGER session_runs_resumed_cli_id
    BEFORE INSERT OR UPDATE OF status ON session_runs
    FOR EACH ROW EXECUTE FUNCTION world_note_resumed_cli_id();
