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
