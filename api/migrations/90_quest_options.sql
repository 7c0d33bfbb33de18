ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS plan_first BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS attempts SMALLINT NOT NULL DEFAULT 1 CHECK (attempts BETWEEN 1 AND 3);
ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS attempt_variants JSONB NOT NULL DEFAULT '[]';

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'agent_tasks'::regclass AND conname = 'agent_tasks_plan_or_attempts') THEN
        ALTER TABLE agent_tasks ADD CONSTRAINT agent_tasks_plan_or_attempts
            CHECK (NOT (plan_first AND attempts > 1));
    END IF;
END;
$$;

ALTER TABLE agent_sessions
    ADD COLUMN IF NOT EXISTS plan_state TEXT
        CONSTRAINT agent_sessions_plan_state_check CHECK (plan_state IN ('planning', 'awaiting', 'approved'));
ALTER TABLE agent_sessions
    ADD COLUMN IF NOT EXISTS attempt SMALLINT CHECK (attempt BETWEEN 1 AND 3);
ALTER TABLE agent_sessions
    ADD COLUMN IF NOT EXISTS attempt_state TEXT
        CHECK (attempt_state IN ('running', 'finished', 'failed', 'won', 'lost'));

CREATE INDEX IF NOT EXISTS idx_agent_sessions_attempts ON agent_sessions (task_id) WHERE attempt IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_agent_sessions_plan_awaiting ON agent_sessions (task_id)
    WHERE plan_state = 'awaiting' AND status <> 'archived';
