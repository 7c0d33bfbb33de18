ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS runner_id UUID;
CREATE INDEX IF NOT EXISTS idx_agent_profiles_runner ON agent_profiles (runner_id) WHERE runner_id IS NOT NULL;

ALTER TABLE agent_sessions ADD COLUMN IF NOT EXISTS runner_id UUID;
CREATE INDEX IF NOT EXISTS idx_agent_sessions_runner ON agent_sessions (runner_id) WHERE runner_id IS NOT NULL;

ALTER TABLE session_runs ADD COLUMN IF NOT EXISTS runner_id UUID;
-- The lease row may be cleaned up before the run, so lease_id carries no reference.
ALTER TABLE session_runs ADD COLUMN IF NOT EXISTS lease_id UUID;
ALTER TABLE session_runs ADD COLUMN IF NOT EXISTS lease_expires_at TIMESTAMPTZ;
ALTER TABLE session_runs ADD COLUMN IF NOT EXISTS runner_rules_hash TEXT;
CREATE INDEX IF NOT EXISTS idx_session_runs_runner_queued ON session_runs (runner_id, created_at)
    WHERE status = 'queued' AND runner_id IS NOT NULL;
