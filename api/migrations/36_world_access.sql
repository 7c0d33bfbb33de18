CREATE TABLE IF NOT EXISTS world_invites (
    token TEXT PRIMARY KEY,
    email TEXT,
    role TEXT NOT NULL CONSTRAINT world_invites_role_check CHECK (role IN ('admin', 'member', 'guest')),
    invited_by UUID REFERENCES users(id) ON DELETE SET NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    accepted_by UUID REFERENCES users(id) ON DELETE SET NULL,
    accepted_at TIMESTAMPTZ
);

CREATE INDEX IF NOT EXISTS idx_world_invites_email ON world_invites (lower(email)) WHERE accepted_at IS NULL;
