ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS policy_matches JSONB;

-- Path guardrails for plan review, kept for the programs that still read them.
CREATE TABLE IF NOT EXISTS policies (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    name TEXT NOT NULL,
    repo_pattern TEXT NOT NULL DEFAULT '*',
    path_glob TEXT NOT NULL,
    message TEXT NOT NULL,
    severity TEXT NOT NULL DEFAULT 'warn' CHECK (severity IN ('warn', 'block')),
    enabled BOOLEAN NOT NULL DEFAULT TRUE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS idx_policies_enabled ON policies (enabled) WHERE enabled = TRUE;
