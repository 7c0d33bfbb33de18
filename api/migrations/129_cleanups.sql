-- The record of storage clean-ups done for people.
CREATE TABLE IF NOT EXISTS world_cleanups (
    id BIGSERIAL PRIMARY KEY,
    user_id UUID REFERENCES users(id) ON DELETE SET NULL,
    org_id UUID REFERENCES orgs(id) ON DELETE CASCADE,
    agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL,
    by_agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL,
    kind TEXT NOT NULL,
    older_than INTEGER NOT NULL,
    rows_removed BIGINT NOT NULL,
    bytes_freed BIGINT NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS idx_world_cleanups_user ON world_cleanups (user_id, created_at DESC);
