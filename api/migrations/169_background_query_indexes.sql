CREATE INDEX IF NOT EXISTS idx_session_runs_created ON session_runs (created_at);
CREATE INDEX IF NOT EXISTS idx_agent_logs_created ON agent_logs (created_at);
