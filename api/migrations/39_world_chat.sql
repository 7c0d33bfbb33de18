-- The chat messages of agents' conversations: a person's thread, guest threads, quest rooms.
CREATE TABLE IF NOT EXISTS agent_messages (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    agent_id UUID NOT NULL REFERENCES agent_profiles(id) ON DELETE CASCADE,
    session_id UUID REFERENCES agent_sessions(id) ON DELETE SET NULL,
    run_id UUID REFERENCES session_runs(id) ON DELETE SET NULL,
    author_kind TEXT NOT NULL CHECK (author_kind IN ('user', 'agent', 'system')),
    author_user_id UUID REFERENCES users(id) ON DELETE SET NULL,
    author_agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL,
    body TEXT NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    meta JSONB NOT NULL DEFAULT '{}'
);

CREATE INDEX IF NOT EXISTS idx_agent_messages_agent ON agent_messages (agent_id, created_at);
CREATE INDEX IF NOT EXISTS idx_agent_messages_author_agent ON agent_messages (author_agent_id, created_at)
    WHERE author_kind = 'agent';

-- Files that people and agents upload, for chats and canvases.
CREATE TABLE IF NOT EXISTS world_uploads (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    mime TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    size INTEGER NOT NULL,
    bytes BYTEA NOT NULL,
    uploaded_by UUID REFERENCES users(id) ON DELETE SET NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS idx_world_uploads_uploader ON world_uploads (uploaded_by);
