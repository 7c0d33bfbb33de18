ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS time_limit_secs INTEGER
        CHECK (time_limit_secs IS NULL OR time_limit_secs BETWEEN 300 AND 86400);

-- The quest's limit wins over whatever the writer of a work run gave.
CREATE OR REPLACE FUNCTION world_apply_task_time_limit() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_quest UUID;
    v_limit INTEGER;
BEGIN
    IF NEW.kind NOT IN ('task', 'followup', 'review') THEN
        RETURN NEW;
    END IF;

    v_quest := NEW.task_id;
    IF v_quest IS NULL THEN
        SELECT s.task_id INTO v_quest FROM agent_sessions s WHERE s.id = NEW.session_id;
    END IF;
    IF v_quest IS NOT NULL THEN
        SELECT t.time_limit_secs INTO v_limit FROM agent_tasks t WHERE t.id = v_quest;
        IF v_limit IS NOT NULL THEN
            NEW.timeout_secs := v_limit;
        END IF;
    END IF;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS world_apply_task_time_limit ON session_runs;
CREATE TRIGGER world_apply_task_time_limit
    BEFORE INSERT ON session_runs
    FOR EACH ROW EXECUTE FUNCTION world_apply_task_time_limit();
