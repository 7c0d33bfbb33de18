-- Tells the agent of a plain parent quest that one of its parts ended.
CREATE OR REPLACE FUNCTION world_part_feed() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    part RECORD;
    parent RECORD;
    v_part_agent UUID;
    v_parent_agent_name TEXT;
    v_member TEXT;
    v_status TEXT;
BEGIN
    IF NEW.task_id IS NULL OR NEW.type NOT IN ('task.finished', 'task.cancelled') THEN
        RETURN NULL;
    END IF;
    IF COALESCE(NEW.payload->>'quiet', '') = 'true' OR COALESCE(NEW.payload->>'auto_closed', '') = 'true' THEN
        RETURN NULL;
    END IF;

    SELECT t.id, t.title, t.parent_task_id, t.team_id, t.assigned_agent_id INTO part
      FROM agent_tasks t WHERE t.id = NEW.task_id;
    IF NOT FOUND OR part.parent_task_id IS NULL OR part.team_id IS NOT NULL THEN
        RETURN NULL;
    END IF;

    SELECT t.id, t.title, t.team_id, t.assigned_agent_id, t.status INTO parent
      FROM agent_tasks t WHERE t.id = part.parent_task_id;
    IF NOT FOUND OR parent.team_id IS NOT NULL OR parent.assigned_agent_id IS NULL
       OR parent.status IN ('done', 'cancelled', 'failed') THEN
        RETURN NULL;
    END IF;

    -- The parent's agent does not need to hear about its own work.
    v_part_agent := COALESCE(NEW.agent_id, part.assigned_agent_id);
    IF v_part_agent = parent.assigned_agent_id THEN
        RETURN NULL;
    END IF;

    IF NEW.type = 'task.cancelled' THEN
        SELECT a.name INTO v_parent_agent_name FROM agent_profiles a WHERE a.id = parent.assigned_agent_id;
        IF NEW.payload->>'by' = v_parent_agent_name THEN
            RETURN NULL;
        END IF;
        v_status := 'cancelled';
    ELSE
        v_status := COALESCE(NULLIF(NEW.payload->>'status', ''), 'done');
    END IF;

    SELECT a.name INTO v_member FROM agent_profiles a WHERE a.id = v_part_agent;

    INSERT INTO agent_inbox (agent_id, kind, event_seq, payload)
    VALUES (parent.assigned_agent_id, 'quest.parts', NEW.seq,
            jsonb_build_object(
                'task_id', part.id,
                'title', part.title,
                'member', COALESCE(v_member, 'Someone'),
                'status', v_status,
                'error', NEW.payload->'error',
                'summary', COALESCE(left(NEW.payload->'report'->>'summary', 400), ''),
                'pr_url', NEW.payload->'pr_url',
                'part_of', parent.id,
                'part_of_title', parent.title));
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_part_feed ON world_events;
CREATE TRIGGER world_part_feed
    AFTER INSERT ON world_events
    FOR EACH ROW EXECUTE FUNCTION world_part_feed();
