CREATE INDEX IF NOT EXISTS idx_session_runs_agent_usage ON session_runs (agent_id)
    INCLUDE (cost_usd, input_tokens, cached_input_tokens, output_tokens);
