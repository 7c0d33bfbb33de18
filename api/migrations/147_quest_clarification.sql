DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'agent_sessions'::regclass
                      AND conname = 'agent_sessions_plan_state_check'
                      AND pg_get_constraintdef(oid) LIKE '%''clarifying''%') THEN
        ALTER TABLE agent_sessions DROP CONSTRAINT IF EXISTS agent_sessions_plan_state_check;
        ALTER TABLE agent_sessions ADD CONSTRAINT agent_sessions_plan_state_check
            CHECK (plan_state IN ('planning', 'clarifying', 'awaiting', 'approved'));
    END IF;
END;
$$;
