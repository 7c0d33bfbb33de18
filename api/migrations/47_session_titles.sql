ALTER TABLE agent_sessions ADD COLUMN IF NOT EXISTS title TEXT;

CREATE OR REPLACE FUNCTION world_session_title(p_role TEXT, p_agent_id UUID, p_task_id UUID, p_asked_by JSONB)
RETURNS TEXT
LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_quest_title TEXT;
    v_question TEXT;
    v_agent_name TEXT;
BEGIN
    IF p_task_id IS NOT NULL THEN
        SELECT t.title INTO v_quest_title FROM agent_tasks t WHERE t.id = p_task_id;
    END IF;

    IF p_role = 'task' THEN
        RETURN v_quest_title;
    ELSIF p_role = 'review' THEN
        IF v_quest_title IS NULL THEN
            RETURN 'Review';
        END IF;
        RETURN 'Review: ' || v_quest_title;
    ELSIF p_role = 'aside' THEN
        v_question := btrim(regexp_replace(COALESCE(p_asked_by->>'question', ''), '\s+', ' ', 'g'));
        IF v_question = '' THEN
            RETURN 'Aside';
        END IF;
        IF char_length(v_question) > 60 THEN
            RETURN rtrim(left(v_question, 57)) || '...';
        END IF;
        RETURN v_question;
    ELSIF p_role = 'main' THEN
        SELECT a.name INTO v_agent_name FROM agent_profiles a WHERE a.id = p_agent_id;
        RETURN COALESCE(v_agent_name, 'Agent') || ' main';
    END IF;
    RETURN NULL;
END;
$$;

-- A title written by hand stays; a new quest without a new title, or a cleared title, is recomputed.
CREATE OR REPLACE FUNCTION world_session_set_title() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_recompute BOOLEAN := NEW.title IS NULL;
BEGIN
    IF NOT v_recompute AND TG_OP = 'UPDATE' THEN
        v_recompute := NEW.task_id IS DISTINCT FROM OLD.task_id AND NEW.title IS NOT DISTINCT FROM OLD.title;
    END IF;
    IF v_recompute THEN
        NEW.title := world_session_title(NEW.role, NEW.agent_id, NEW.task_id, NEW.asked_by);
    END IF;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS world_session_title ON agent_sessions;
CREATE TRIGGER world_session_title
    BEFORE INSERT OR UPDATE OF task_id, title ON agent_sessions
    FOR EACH ROW EXECUTE FUNCTION world_session_set_title();
