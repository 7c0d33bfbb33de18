-- A watch is a subscription narrowed to events whose payload contains its match; a quest-bound
-- subscription (task_id set) is kept by the quest's own triggers and never routed.
ALTER TABLE agent_subscriptions ADD COLUMN IF NOT EXISTS id UUID NOT NULL DEFAULT gen_random_uuid();
ALTER TABLE agent_subscriptions ADD COLUMN IF NOT EXISTS match JSONB NOT NULL DEFAULT '{}'::jsonb;
ALTER TABLE agent_subscriptions
    ADD COLUMN IF NOT EXISTS task_id UUID REFERENCES agent_tasks(id) ON DELETE CASCADE;
ALTER TABLE agent_subscriptions ADD COLUMN IF NOT EXISTS expires_at TIMESTAMPTZ;
ALTER TABLE agent_subscriptions ADD COLUMN IF NOT EXISTS note TEXT;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'agent_subscriptions'::regclass AND contype = 'p') THEN
        ALTER TABLE agent_subscriptions ADD CONSTRAINT agent_subscriptions_pkey PRIMARY KEY (id);
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'agent_subscriptions'::regclass
                      AND conname = 'agent_subscriptions_match_object') THEN
        ALTER TABLE agent_subscriptions ADD CONSTRAINT agent_subscriptions_match_object
            CHECK (jsonb_typeof(match) = 'object');
    END IF;
END;
$$;

-- "No quest" counts as one value, so a plain subscription cannot be doubled.
CREATE UNIQUE INDEX IF NOT EXISTS agent_subscriptions_unique ON agent_subscriptions
    (agent_id, event_type, match, COALESCE(task_id, '00000000-0000-0000-0000-000000000000'::uuid));
CREATE INDEX IF NOT EXISTS agent_subscriptions_routed ON agent_subscriptions (event_type) WHERE task_id IS NULL;
CREATE INDEX IF NOT EXISTS agent_subscriptions_task ON agent_subscriptions (task_id) WHERE task_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS agent_subscriptions_slack_channel ON agent_subscriptions ((match->>'slack_channel_id'))
    WHERE match ? 'slack_channel_id' AND task_id IS NULL;

-- The watch key of a GitHub pull request page address, NULL for any other text.
CREATE OR REPLACE FUNCTION world_pr_watch_key(url TEXT) RETURNS JSONB
LANGUAGE sql IMMUTABLE AS $$
    SELECT jsonb_build_object('repo', lower(m[1] || '/' || m[2]), 'number', m[3]::numeric)
      FROM regexp_match(url, '^https://github\.com/([A-Za-z0-9_.-]+)/([A-Za-z0-9_.-]+)/pull/([0-9]+)') AS m
     WHERE m IS NOT NULL
$$;

-- A quest's agent watches the quest's pull request while the quest lives.
CREATE OR REPLACE FUNCTION world_quest_pr_watch() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_key JSONB;
BEGIN
    IF TG_OP = 'UPDATE'
       AND NEW.pr_url IS NOT DISTINCT FROM OLD.pr_url
       AND NEW.assigned_agent_id IS NOT DISTINCT FROM OLD.assigned_agent_id
       AND NEW.status IS NOT DISTINCT FROM OLD.status THEN
        RETURN NULL;
    END IF;

    v_key := world_pr_watch_key(NEW.pr_url);
    IF NEW.status = 'cancelled' OR v_key IS NULL OR NEW.assigned_agent_id IS NULL THEN
        DELETE FROM agent_subscriptions WHERE task_id = NEW.id;
        RETURN NULL;
    END IF;
    -- A status change alone never brings back a watch that was removed.
    IF TG_OP = 'UPDATE'
       AND NEW.pr_url IS NOT DISTINCT FROM OLD.pr_url
       AND NEW.assigned_agent_id IS NOT DISTINCT FROM OLD.assigned_agent_id THEN
        RETURN NULL;
    END IF;

    DELETE FROM agent_subscriptions WHERE task_id = NEW.id;
    INSERT INTO agent_subscriptions (agent_id, event_type, match, task_id, note)
    VALUES (NEW.assigned_agent_id, 'github.', v_key, NEW.id, 'pull request of this quest')
    ON CONFLICT DO NOTHING;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_quest_pr_watch ON agent_tasks;
CREATE TRIGGER world_quest_pr_watch
    AFTER INSERT OR UPDATE OF pr_url, assigned_agent_id, status ON agent_tasks
    FOR EACH ROW EXECUTE FUNCTION world_quest_pr_watch();

-- Once the pull request is merged, closed or given up, there is nothing left to watch.
CREATE OR REPLACE FUNCTION world_quest_pr_unwatch() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.kind = 'merge' AND NEW.status IN ('done', 'failed', 'skipped')
       AND OLD.status IS DISTINCT FROM NEW.status THEN
        DELETE FROM agent_subscriptions WHERE task_id = NEW.task_id;
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_quest_pr_unwatch ON task_milestones;
CREATE TRIGGER world_quest_pr_unwatch
    AFTER UPDATE OF status ON task_milestones
    FOR EACH ROW EXECUTE FUNCTION world_quest_pr_unwatch();
