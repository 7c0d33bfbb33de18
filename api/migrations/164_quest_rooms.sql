ALTER TABLE agent_profiles
    ADD COLUMN IF NOT EXISTS asking TEXT NOT NULL DEFAULT 'off'
        CONSTRAINT agent_profiles_asking_check CHECK (asking IN ('off', 'ask_agent', 'crew'));
ALTER TABLE agent_profiles
    ADD COLUMN IF NOT EXISTS crew_variants JSONB NOT NULL DEFAULT '[]'
        CONSTRAINT agent_profiles_crew_variants_check
        CHECK (jsonb_typeof(crew_variants) = 'array' AND jsonb_array_length(crew_variants) <= 4);

ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS asking TEXT
        CONSTRAINT agent_tasks_asking_check CHECK (asking IS NULL OR asking IN ('off', 'ask_agent', 'crew'));
ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS crew_size SMALLINT
        CONSTRAINT agent_tasks_crew_size_check CHECK (crew_size IS NULL OR crew_size BETWEEN 2 AND 4);
ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS crew_variants JSONB
        CONSTRAINT agent_tasks_crew_variants_check
        CHECK (crew_variants IS NULL
               OR (jsonb_typeof(crew_variants) = 'array' AND jsonb_array_length(crew_variants) <= 4));

-- Questions, answers and decisions of quest rooms live among the chat messages.
ALTER TABLE agent_messages
    ADD COLUMN IF NOT EXISTS kind TEXT NOT NULL DEFAULT 'chat'
        CONSTRAINT agent_messages_kind_check
        CHECK (kind IN ('chat', 'question', 'answer', 'decision', 'needs_you', 'assumed'));
ALTER TABLE agent_messages
    ADD COLUMN IF NOT EXISTS asked_by_session UUID REFERENCES agent_sessions(id) ON DELETE SET NULL;
ALTER TABLE agent_messages ADD COLUMN IF NOT EXISTS answered_by JSONB;
ALTER TABLE agent_messages ADD COLUMN IF NOT EXISTS routes_to JSONB;
ALTER TABLE agent_messages ADD COLUMN IF NOT EXISTS decision_status TEXT;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'agent_messages'::regclass
                      AND conname = 'agent_messages_decision_status_check') THEN
        ALTER TABLE agent_messages ADD CONSTRAINT agent_messages_decision_status_check
            CHECK (decision_status IS NULL
                   OR (kind = 'question' AND decision_status IN ('open', 'answered', 'passed_up', 'assumed', 'parked')));
    END IF;
END;
$$;

CREATE INDEX IF NOT EXISTS idx_agent_messages_room_kinds ON agent_messages ((meta->>'task_id'), created_at)
    WHERE kind <> 'chat';
