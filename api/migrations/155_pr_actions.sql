DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'agent_sessions'::regclass
                      AND conname = 'agent_sessions_role_check'
                      AND pg_get_constraintdef(oid) LIKE '%''action''%') THEN
        ALTER TABLE agent_sessions DROP CONSTRAINT IF EXISTS agent_sessions_role_check;
        ALTER TABLE agent_sessions ADD CONSTRAINT agent_sessions_role_check
            CHECK (role IN ('main', 'task', 'aside', 'review', 'designer', 'direct', 'quick', 'action'));
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'session_runs'::regclass
                      AND conname = 'session_runs_kind_check'
                      AND pg_get_constraintdef(oid) LIKE '%''action''%') THEN
        ALTER TABLE session_runs DROP CONSTRAINT IF EXISTS session_runs_kind_check;
        ALTER TABLE session_runs ADD CONSTRAINT session_runs_kind_check
            CHECK (kind IN ('turn', 'task', 'review', 'aside', 'followup', 'publish', 'direct', 'quick', 'action'));
    END IF;
END;
$$;

-- A pull-request action waits as a schedule of its quest until an event of the quest fires it.
ALTER TABLE schedules ADD COLUMN IF NOT EXISTS action JSONB;
ALTER TABLE schedules ADD COLUMN IF NOT EXISTS on_event TEXT;
ALTER TABLE schedules ADD COLUMN IF NOT EXISTS fired JSONB;
ALTER TABLE schedules ADD COLUMN IF NOT EXISTS outcome JSONB;
ALTER TABLE schedules ADD COLUMN IF NOT EXISTS run_id UUID REFERENCES session_runs(id) ON DELETE SET NULL;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'schedules_on_event_check'
                                                 AND conrelid = 'schedules'::regclass) THEN
        ALTER TABLE schedules ADD CONSTRAINT schedules_on_event_check
            CHECK (on_event IS NULL OR on_event IN ('task.finished', 'task.merged', 'task.pr_closed'));
    END IF;
    -- An action schedule, and only it, has an action; it belongs to a quest and never repeats.
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'schedules_action_check'
                                                 AND conrelid = 'schedules'::regclass) THEN
        ALTER TABLE schedules ADD CONSTRAINT schedules_action_check
            CHECK ((kind = 'action') = (action IS NOT NULL)
                   AND (kind <> 'action' OR (task_id IS NOT NULL AND cron_expression IS NULL)));
    END IF;
END;
$$;

CREATE INDEX IF NOT EXISTS idx_schedules_waiting_actions ON schedules (task_id)
    WHERE kind = 'action' AND on_event IS NOT NULL AND fired IS NULL AND outcome IS NULL;

-- Marks the quest's waiting actions fired, for the schedule loop to run at once. A merged or
-- closed pull request fires every waiting action; a comparison review fires none.
CREATE OR REPLACE FUNCTION world_fire_pr_actions() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.task_id IS NULL OR NEW.type NOT IN ('task.finished', 'review.finished', 'task.merged', 'task.pr_closed') THEN
        RETURN NULL;
    END IF;
    IF NEW.type = 'review.finished'
       AND EXISTS (SELECT 1 FROM agent_sessions s WHERE s.id = NEW.session_id AND s.asked_by ? 'compare') THEN
        RETURN NULL;
    END IF;

    UPDATE schedules s
       SET fired = jsonb_build_object('type', NEW.type, 'seq', NEW.seq, 'at', NOW()),
           next_run_at = NOW()
     WHERE s.task_id = NEW.task_id
       AND s.kind = 'action'
       AND s.enabled
       AND s.on_event IS NOT NULL
       AND s.fired IS NULL
       AND s.outcome IS NULL
       AND (s.on_event = NEW.type
            OR (s.on_event = 'task.finished' AND NEW.type = 'review.finished')
            OR NEW.type IN ('task.merged', 'task.pr_closed'));
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_fire_pr_actions ON world_events;
CREATE TRIGGER world_fire_pr_actions
    AFTER INSERT ON world_events
    FOR EACH ROW EXECUTE FUNCTION world_fire_pr_actions();

-- An ended quest's routines go; a cancelled quest's waiting actions are fired so that the
-- schedule loop settles them.
CREATE OR REPLACE FUNCTION world_end_quest_schedules() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.status IS NOT DISTINCT FROM OLD.status OR NEW.status NOT IN ('done', 'failed', 'cancelled') THEN
        RETURN NULL;
    END IF;
    DELETE FROM schedules WHERE task_id = NEW.id AND kind <> 'action';
    IF NEW.status = 'cancelled' THEN
        UPDATE schedules
           SET fired = jsonb_build_object('type', 'task.cancelled', 'at', NOW()),
               next_run_at = NOW(),
               enabled = TRUE
         WHERE task_id = NEW.id AND kind = 'action' AND outcome IS NULL AND fired IS NULL;
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_end_quest_schedules ON agent_tasks;
CREATE TRIGGER world_end_quest_schedules
    AFTER UPDATE OF status ON agent_tasks
    FOR EACH ROW EXECUTE FUNCTION world_end_quest_schedules();
