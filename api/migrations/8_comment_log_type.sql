DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'agent_logs'::regclass
                      AND conname = 'agent_logs_log_type_check'
                      AND pg_get_constraintdef(oid) LIKE '%''comment''%') THEN
        ALTER TABLE agent_logs DROP CONSTRAINT IF EXISTS agent_logs_log_type_check;
        ALTER TABLE agent_logs ADD CONSTRAINT agent_logs_log_type_check
            CHECK (log_type IN ('info', 'error', 'command', 'output', 'claude', 'tool', 'comment'));
    END IF;
END;
$$;
