CREATE INDEX IF NOT EXISTS agent_sessions_task_folder ON agent_sessions (working_dir)
    WHERE role = 'task' AND working_dir IS NOT NULL;

-- Executors hold back a quest run while another run writes in the same folder;
-- wake them when that run leaves the folder.
CREATE OR REPLACE FUNCTION world_notify_folder_free() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_dir TEXT;
    v_device UUID;
BEGIN
    SELECT s.working_dir, s.runner_id INTO v_dir, v_device
      FROM agent_sessions s
     WHERE s.id = NEW.session_id AND s.role IN ('task', 'review');

    IF v_dir IS NULL OR btrim(v_dir) = '' THEN
        RETURN NULL;
    END IF;

    IF EXISTS (SELECT 1
                 FROM session_runs r JOIN agent_sessions s ON s.id = r.session_id
                WHERE r.status = 'queued'
                  AND s.role = 'task'
                  AND s.working_dir = v_dir
                  AND s.runner_id IS NOT DISTINCT FROM v_device) THEN
        PERFORM pg_notify('session_runs', NEW.id::text);
        IF v_device IS NOT NULL THEN
            PERFORM pg_notify('runner_jobs', v_device::text);
        END IF;
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS session_runs_folder_free ON session_runs;
CREATE TRIGGER session_runs_folder_free
    AFTER UPDATE OF status ON session_runs
    FOR EACH ROW
    WHEN (OLD.status = 'running' AND NEW.status <> 'running'
          AND NEW.kind IN ('task', 'followup', 'publish', 'review'))
    EXECUTE FUNCTION world_notify_folder_free();
