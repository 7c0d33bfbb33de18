DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'agent_tasks'::regclass
                      AND conname = 'agent_tasks_status_check'
                      AND pg_get_constraintdef(oid) LIKE '%''cancelled''%') THEN
        ALTER TABLE agent_tasks DROP CONSTRAINT IF EXISTS agent_tasks_status_check;
        ALTER TABLE agent_tasks ADD CONSTRAINT agent_tasks_status_check
            CHECK (status IN ('todo', 'planning', 'plan_review', 'in_progress', 'review', 'done', 'failed',
                              'cancelled'));
    END IF;
END;
$$;
