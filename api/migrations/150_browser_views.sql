-- A session may also be a live view of an agent's browser.
ALTER TABLE terminal_sessions ADD COLUMN IF NOT EXISTS kind TEXT NOT NULL DEFAULT 'shell';
ALTER TABLE terminal_sessions ADD COLUMN IF NOT EXISTS agent_id UUID REFERENCES agent_profiles(id) ON DELETE CASCADE;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'terminal_sessions_kind'
                                                 AND conrelid = 'terminal_sessions'::regclass) THEN
        ALTER TABLE terminal_sessions ADD CONSTRAINT terminal_sessions_kind
            CHECK ((kind = 'shell' AND agent_id IS NULL) OR (kind = 'browser' AND agent_id IS NOT NULL));
    END IF;
END;
$$;
