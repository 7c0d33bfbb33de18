DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'session_run_events'::regclass
                      AND conname = 'session_run_events_kind_check'
                      AND pg_get_constraintdef(oid) LIKE '%''tool_timing''%') THEN
        ALTER TABLE session_run_events DROP CONSTRAINT IF EXISTS session_run_events_kind_check;
        ALTER TABLE session_run_events ADD CONSTRAINT session_run_events_kind_check
            CHECK (kind IN ('tool', 'result', 'text', 'error', 'tool_timing'));
    END IF;
END;
$$;
