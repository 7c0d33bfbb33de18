ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS published_head TEXT;
ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS published_head_at TIMESTAMPTZ;
ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS past_prs JSONB NOT NULL DEFAULT '[]'
        CONSTRAINT agent_tasks_past_prs_array CHECK (jsonb_typeof(past_prs) = 'array');
ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS merged_pr_url TEXT;

-- A quest that moves to a new pull request remembers the old one, and tracks the new one afresh.
CREATE OR REPLACE FUNCTION world_quest_pr_replaced() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_merge_status TEXT;
BEGIN
    IF OLD.pr_url IS NULL OR NEW.pr_url IS NULL OR OLD.pr_url = NEW.pr_url THEN
        RETURN NEW;
    END IF;

    SELECT m.status INTO v_merge_status
      FROM task_milestones m
     WHERE m.task_id = NEW.id AND m.kind = 'merge'
     ORDER BY m.created_at DESC
     LIMIT 1;

    IF NOT EXISTS (SELECT 1 FROM jsonb_array_elements(NEW.past_prs) AS p(pr) WHERE p.pr->>'url' = OLD.pr_url) THEN
        NEW.past_prs := NEW.past_prs || jsonb_build_array(jsonb_build_object(
            'url', OLD.pr_url,
            'number', OLD.pr_number,
            'state', CASE v_merge_status WHEN 'done' THEN 'merged' WHEN 'failed' THEN 'closed' END,
            'replaced_at', NOW()));
    END IF;

    UPDATE task_milestones
       SET status = 'pending', detail = NULL, done_at = NULL, next_check_at = NULL, data = '{}'::jsonb,
           updated_at = NOW()
     WHERE task_id = NEW.id AND kind = 'merge' AND status IN ('done', 'failed');
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS world_quest_pr_replaced ON agent_tasks;
CREATE TRIGGER world_quest_pr_replaced
    BEFORE UPDATE OF pr_url ON agent_tasks
    FOR EACH ROW EXECUTE FUNCTION world_quest_pr_replaced();
