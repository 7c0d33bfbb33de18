DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'agent_sessions'::regclass
                      AND conname = 'agent_sessions_role_check'
                      AND pg_get_constraintdef(oid) LIKE '%''action''%') THEN
        ALTER TABLE agent_sessions DROP CONSTRAINT IF EXISTS agent_sessions_role_check;
        ALTER TABLE agent_sessions ADD CONSTRAINT agent_sessions_role_check
            CHECK (role IN ('main', 'task', 'aside', 'review', 'designer', 'direct', 'quick', 'action'));
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'session_runs'::regclass
                      AND conname = 'session_runs_kind_check'
                      AND pg_get_constraintdef(oid) LIKE '%''action''%') THEN
        ALTER TABLE session_runs DROP CONSTRAINT IF EXISTS session_runs_kind_check;
        ALTER TABLE session_runs ADD CONSTRAINT session_runs_kind_check
            CHECK (kind IN ('turn', 'task', 'review', 'aside', 'followup', 'publish', 'direct', 'quick', 'action'));
    END IF;
END;
$$;
