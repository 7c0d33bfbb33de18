CREATE INDEX IF NOT EXISTS idx_session_run_events_run ON session_run_events (run_id, id);
