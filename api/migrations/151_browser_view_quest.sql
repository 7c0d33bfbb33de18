ALTER TABLE terminal_sessions ADD COLUMN IF NOT EXISTS task_id UUID REFERENCES agent_tasks(id) ON DELETE SET NULL;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'terminal_sessions_task'
                                                 AND conrelid = 'terminal_sessions'::regclass) THEN
        ALTER TABLE terminal_sessions ADD CONSTRAINT terminal_sessions_task CHECK (task_id IS NULL OR kind = 'browser');
    END IF;
END;
$$;
