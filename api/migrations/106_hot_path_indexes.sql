CREATE INDEX IF NOT EXISTS session_runs_agent_active ON session_runs (agent_id)
    WHERE status IN ('queued', 'running');
CREATE INDEX IF NOT EXISTS idx_session_runs_agent_started ON session_runs (agent_id, started_at)
    INCLUDE (cost_usd) WHERE started_at IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_agent_sessions_parent ON agent_sessions (parent_session_id)
    WHERE parent_session_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_agent_inbox_open_kind ON agent_inbox (agent_id, kind)
    WHERE status IN ('pending', 'processing');
CREATE INDEX IF NOT EXISTS idx_agent_messages_elsewhere ON agent_messages (author_agent_id, created_at)
    WHERE author_kind = 'agent' AND author_agent_id <> agent_id;
CREATE INDEX IF NOT EXISTS idx_channel_messages_channel_time ON channel_messages (channel_id, created_at DESC);
