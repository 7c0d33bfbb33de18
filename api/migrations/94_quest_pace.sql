ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS pace TEXT NOT NULL DEFAULT 'normal'
        CONSTRAINT agent_tasks_pace_check CHECK (pace IN ('normal', 'quick', 'urgent'));

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'agent_tasks'::regclass AND conname = 'agent_tasks_quick_alone') THEN
        ALTER TABLE agent_tasks ADD CONSTRAINT agent_tasks_quick_alone
            CHECK (pace <> 'quick' OR (NOT plan_first AND attempts = 1));
    END IF;
END;
$$;

CREATE INDEX IF NOT EXISTS idx_agent_tasks_urgent ON agent_tasks (id) WHERE pace = 'urgent';
