CREATE INDEX IF NOT EXISTS idx_session_run_events_run ON session_run_events (run_id, id);
CREATE INDEX IF NOT EXISTS idx_world_events_run_type ON world_events (run_id, type) WHERE run_id IS NOT NULL;
