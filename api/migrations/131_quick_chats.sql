DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'agent_sessions'::regclass
                      AND conname = 'agent_sessions_role_check'
                      AND pg_get_constraintdef(oid) LIKE '%''quick''%') THEN
        ALTER TABLE agent_sessions DROP CONSTRAINT IF EXISTS agent_sessions_role_check;
        ALTER TABLE agent_sessions ADD CONSTRAINT agent_sessions_role_check
            CHECK (role IN ('main', 'task', 'aside', 'review', 'designer', 'direct', 'quick'));
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'session_runs'::regclass
                      AND conname = 'session_runs_kind_check'
                      AND pg_get_constraintdef(oid) LIKE '%''quick''%') THEN
        ALTER TABLE session_runs DROP CONSTRAINT IF EXISTS session_runs_kind_check;
        ALTER TABLE session_runs ADD CONSTRAINT session_runs_kind_check
            CHECK (kind IN ('turn', 'task', 'review', 'aside', 'followup', 'publish', 'direct', 'quick'));
    END IF;
END;
$$;

CREATE INDEX IF NOT EXISTS idx_agent_sessions_quick ON agent_sessions (agent_id, updated_at DESC)
    WHERE role = 'quick';
-- One open quick chat per agent and thread.
CREATE UNIQUE INDEX IF NOT EXISTS idx_agent_sessions_thread_fork
    ON agent_sessions (agent_id, (asked_by->>'thread_root'))
    WHERE role = 'quick' AND status <> 'archived' AND asked_by ? 'thread_root';
CREATE INDEX IF NOT EXISTS idx_session_runs_quick_finished ON session_runs (finished_at) WHERE kind = 'quick';
