ALTER TABLE agent_sessions ADD COLUMN IF NOT EXISTS rules_hash TEXT;

-- Rules agents follow: a person's own (user_id set) or the world's (user_id NULL).
CREATE TABLE IF NOT EXISTS world_rules (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID REFERENCES users(id) ON DELETE CASCADE,
    scope TEXT NOT NULL DEFAULT 'all'
        CONSTRAINT world_rules_scope_check CHECK (scope IN ('all', 'talk', 'work', 'allow')),
    body TEXT NOT NULL,
    enabled BOOLEAN NOT NULL DEFAULT TRUE,
    position INTEGER NOT NULL DEFAULT 0,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS idx_world_rules_user ON world_rules (user_id, position);

INSERT INTO world_rules (user_id, scope, body, position)
SELECT NULL, r.scope, r.body, r.position
  FROM (VALUES
        (10, 'work', 'Check your work before reporting: run relevant tests and reread the diff. When your main session requested an independent review, fix every actionable finding.'),
        (20, 'work', 'Write no code comments: no line or block comments, docstrings, JSDoc, TODOs or banners. Make code readable through names and structure. Machine directives are allowed.'),
        (30, 'talk', 'Reply concisely, in simple ELI5 language. No fluff, no filler, no apologies.')
       ) AS r(position, scope, body)
 WHERE NOT EXISTS (SELECT 1 FROM world_rules w WHERE w.user_id IS NULL AND w.body = r.body);
