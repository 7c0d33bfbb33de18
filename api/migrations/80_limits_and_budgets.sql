ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS daily_budget_usd DOUBLE PRECISION;
ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS budget_warned_on DATE;
ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS budget_paused_on DATE;

-- Spend of today is summed per agent by finish time, or creation time while unfinished.
CREATE INDEX IF NOT EXISTS idx_session_runs_agent_spend
    ON session_runs (agent_id, (COALESCE(finished_at, created_at))) INCLUDE (cost_usd);
