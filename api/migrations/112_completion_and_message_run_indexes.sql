CREATE INDEX IF NOT EXISTS idx_session_runs_task ON session_runs (task_id, created_at) WHERE task_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_agent_messages_run ON agent_messages (run_id) WHERE run_id IS NOT NULL;
