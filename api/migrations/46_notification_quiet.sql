-- The older per-person read marker of the bell.
CREATE TABLE IF NOT EXISTS notification_reads (
    user_id UUID PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    last_seen_seq BIGINT NOT NULL DEFAULT 0,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

-- Serves the appender's count of an agent's recent failures of one type.
CREATE INDEX IF NOT EXISTS idx_world_events_agent_type_time ON world_events (agent_id, type, created_at DESC);
