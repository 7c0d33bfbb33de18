-- Gives an agent's device to its sessions that run nowhere yet. A session that already holds a CLI
-- conversation stays where that conversation lives; folder sessions keep their own device.
CREATE OR REPLACE FUNCTION world_hand_device_to_sessions(agent UUID) RETURNS INTEGER
LANGUAGE plpgsql AS $$
DECLARE
    v_runner UUID;
    v_moved INTEGER;
BEGIN
    SELECT a.runner_id INTO v_runner FROM agent_profiles a WHERE a.id = world_hand_device_to_sessions.agent;
    IF v_runner IS NULL THEN
        RETURN 0;
    END IF;

    WITH moved AS (
        UPDATE agent_sessions s SET runner_id = v_runner
         WHERE s.agent_id = world_hand_device_to_sessions.agent
           AND s.runner_id IS NULL
           AND s.cli_session_id IS NULL
           AND s.status <> 'archived'
           AND s.role <> 'direct'
        RETURNING s.id
    ), queued AS (
        UPDATE session_runs r SET runner_id = v_runner
         WHERE r.status = 'queued' AND r.runner_id IS NULL AND r.session_id IN (SELECT id FROM moved)
        RETURNING r.id
    )
    SELECT (SELECT count(*) FROM moved) INTO v_moved;

    IF v_moved > 0 THEN
        PERFORM pg_notify('runner_jobs', v_runner::text);
    END IF;
    RETURN v_moved;
END;
$$;

CREATE OR REPLACE FUNCTION world_agent_device_reaches_sessions() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM world_hand_device_to_sessions(NEW.id);
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS agent_profiles_device_reaches_sessions ON agent_profiles;
CREATE TRIGGER agent_profiles_device_reaches_sessions
    AFTER UPDATE OF runner_id ON agent_profiles
    FOR EACH ROW WHEN (OLD.runner_id IS DISTINCT FROM NEW.runner_id AND NEW.runner_id IS NOT NULL)
    EXECUTE FUNCTION world_agent_device_reaches_sessions();

-- Agents placed before this had sessions left without a device.
DO $$
BEGIN
    PERFORM world_hand_device_to_sessions(a.id) FROM agent_profiles a WHERE a.runner_id IS NOT NULL;
END;
$$;
