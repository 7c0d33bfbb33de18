ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS parent_task_id UUID REFERENCES agent_tasks(id) ON DELETE CASCADE;

CREATE INDEX IF NOT EXISTS idx_agent_tasks_parent_id ON agent_tasks (parent_task_id);

-- A parent closes itself once its parts are finished. Its own update fires this again one level up.
CREATE OR REPLACE FUNCTION check_parent_completion() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    parent RECORD;
    total_parts INTEGER;
    finished_parts INTEGER;
    done_parts INTEGER;
    closed_rows INTEGER;
    v_seq BIGINT;
    v_team_name TEXT;
    v_channel_id UUID;
    v_channel_name TEXT;
BEGIN
    IF NEW.status NOT IN ('done', 'cancelled') THEN
        RETURN NULL;
    END IF;

    SELECT t.id, t.team_id, t.assigned_agent_id, t.title INTO parent
      FROM agent_tasks t WHERE t.id = NEW.parent_task_id;
    IF NOT FOUND THEN
        RETURN NULL;
    END IF;

    SELECT count(*),
           count(*) FILTER (WHERE t.status IN ('done', 'cancelled')),
           count(*) FILTER (WHERE t.status = 'done')
      INTO total_parts, finished_parts, done_parts
      FROM agent_tasks t WHERE t.parent_task_id = parent.id;

    IF parent.team_id IS NULL THEN
        IF total_parts = 0 OR finished_parts < total_parts THEN
            RETURN NULL;
        END IF;

        UPDATE agent_tasks SET status = 'done', error_message = NULL
         WHERE id = parent.id AND status NOT IN ('done', 'cancelled');
        GET DIAGNOSTICS closed_rows = ROW_COUNT;

        -- A quest whose parts were all cancelled closes silently.
        IF closed_rows = 0 OR done_parts = 0 OR parent.assigned_agent_id IS NULL THEN
            RETURN NULL;
        END IF;

        INSERT INTO world_events (type, agent_id, task_id, payload)
        VALUES ('task.finished', parent.assigned_agent_id, parent.id,
                jsonb_build_object(
                    'task_id', parent.id,
                    'status', 'done',
                    'auto_closed', true,
                    'parts', total_parts,
                    'report', jsonb_build_object(
                        'summary', 'All ' || total_parts || ' parts are finished, so the quest closed itself.')))
        RETURNING seq INTO v_seq;

        INSERT INTO agent_inbox (agent_id, kind, event_seq, payload)
        VALUES (parent.assigned_agent_id, 'quest.parts', v_seq,
                jsonb_build_object(
                    'task_id', parent.id,
                    'title', parent.title,
                    'closed', true,
                    'parts', total_parts,
                    'last_part', NEW.id,
                    'last_title', NEW.title));
        RETURN NULL;
    END IF;

    -- Cancelled parts keep a team quest open: only a part that has just become done can close it.
    IF NEW.status <> 'done' OR OLD.status = 'done' OR done_parts < total_parts THEN
        RETURN NULL;
    END IF;

    UPDATE agent_tasks SET status = 'done', error_message = NULL
     WHERE id = parent.id AND status NOT IN ('done', 'cancelled');
    GET DIAGNOSTICS closed_rows = ROW_COUNT;
    IF closed_rows = 0 THEN
        RETURN NULL;
    END IF;

    INSERT INTO world_events (type, agent_id, task_id, payload)
    VALUES ('task.finished', parent.assigned_agent_id, parent.id,
            jsonb_build_object(
                'task_id', parent.id,
                'status', 'done',
                'auto_closed', true,
                'parts', total_parts,
                'report', jsonb_build_object(
                    'summary', 'All ' || total_parts || ' parts are done, so the team quest closed itself.')))
    RETURNING seq INTO v_seq;

    IF parent.assigned_agent_id IS NOT NULL THEN
        SELECT tm.name, tm.channel_id, c.name INTO v_team_name, v_channel_id, v_channel_name
          FROM agent_teams tm LEFT JOIN channels c ON c.id = tm.channel_id
         WHERE tm.id = parent.team_id;

        INSERT INTO agent_inbox (agent_id, kind, event_seq, payload)
        VALUES (parent.assigned_agent_id, 'team.update', v_seq,
                jsonb_build_object(
                    'team_id', parent.team_id,
                    'team', v_team_name,
                    'channel', v_channel_name,
                    'channel_id', v_channel_id,
                    'task_id', parent.id,
                    'title', parent.title,
                    'closed', true,
                    'parts', total_parts,
                    'last_part', NEW.id,
                    'last_title', NEW.title));
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS check_parent_completion_trigger ON agent_tasks;
CREATE TRIGGER check_parent_completion_trigger
    AFTER UPDATE ON agent_tasks
    FOR EACH ROW WHEN (NEW.parent_task_id IS NOT NULL)
    EXECUTE FUNCTION check_parent_completion();
