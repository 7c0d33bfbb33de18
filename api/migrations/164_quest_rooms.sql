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
