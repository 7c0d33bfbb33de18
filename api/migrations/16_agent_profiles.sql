CREATE TABLE IF NOT EXISTS agent_profiles (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    slug TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    -- The robot face, written as an escape so the text does not depend on the client encoding.
    avatar_emoji TEXT NOT NULL DEFAULT U&'\+01F916',
    cli TEXT NOT NULL,
    model TEXT NOT NULL,
    system_prompt_addendum TEXT,
    paused_reason TEXT,
    is_default BOOLEAN NOT NULL DEFAULT FALSE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_agent_profiles_default ON agent_profiles (is_default)
    WHERE is_default = TRUE;

ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS assigned_agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL;

CREATE INDEX IF NOT EXISTS idx_agent_tasks_assigned_agent ON agent_tasks (assigned_agent_id)
    WHERE assigned_agent_id IS NOT NULL;
