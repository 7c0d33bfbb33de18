ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS task_number INTEGER;

CREATE UNIQUE INDEX IF NOT EXISTS idx_agent_tasks_user_task_number ON agent_tasks (user_id, task_number);

CREATE OR REPLACE FUNCTION assign_task_number() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    -- Two quests of one person created at once would both read the same highest number and the
    -- second would fail on the unique index; queue them per person until the first one commits.
    PERFORM pg_advisory_xact_lock(hashtext('assign_task_number'), hashtext(NEW.user_id::text));

    SELECT COALESCE(MAX(t.task_number), 0) + 1 INTO NEW.task_number
      FROM agent_tasks t WHERE t.user_id = NEW.user_id;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS assign_task_number_trigger ON agent_tasks;
CREATE TRIGGER assign_task_number_trigger
    BEFORE INSERT ON agent_tasks
    FOR EACH ROW EXECUTE FUNCTION assign_task_number();
