CREATE INDEX IF NOT EXISTS idx_session_runs_agent_usage ON session_runs (agent_id)
    INCLUDE (cost_usd, input_tokens, cached_input_tokens, output_tokens);

-- Lifetime usage per agent, kept by triggers; it survives the clean-up of old runs.
CREATE TABLE IF NOT EXISTS agent_usage_totals (
    agent_id UUID PRIMARY KEY REFERENCES agent_profiles(id) ON DELETE CASCADE,
    cost_usd NUMERIC NOT NULL DEFAULT 0,
    tokens BIGINT NOT NULL DEFAULT 0
);

-- Amounts may be negative; an agent that no longer exists gets nothing.
CREATE OR REPLACE FUNCTION world_add_agent_usage(agent UUID, cost NUMERIC, tokens BIGINT) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    v_cost NUMERIC := COALESCE(world_add_agent_usage.cost, 0);
    v_tokens BIGINT := COALESCE(world_add_agent_usage.tokens, 0);
BEGIN
    IF world_add_agent_usage.agent IS NULL OR (v_cost = 0 AND v_tokens = 0) THEN
        RETURN;
    END IF;
    INSERT INTO agent_usage_totals AS t (agent_id, cost_usd, tokens)
    SELECT p.id, v_cost, v_tokens FROM agent_profiles p WHERE p.id = world_add_agent_usage.agent
    ON CONFLICT (agent_id) DO UPDATE
        SET cost_usd = t.cost_usd + EXCLUDED.cost_usd,
            tokens = t.tokens + EXCLUDED.tokens;
END;
$$;

-- The clean-up sets nubo.cleanup to 'on' for its own transaction, so removing old runs keeps
-- their usage in the totals.
CREATE OR REPLACE FUNCTION world_track_agent_usage() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        PERFORM world_add_agent_usage(NEW.agent_id, NEW.cost_usd::numeric,
                                      NEW.input_tokens + NEW.cached_input_tokens + NEW.output_tokens);
    ELSIF TG_OP = 'DELETE' THEN
        IF COALESCE(current_setting('nubo.cleanup', true), '') <> 'on' THEN
            PERFORM world_add_agent_usage(OLD.agent_id, -(OLD.cost_usd::numeric),
                                          -(OLD.input_tokens + OLD.cached_input_tokens + OLD.output_tokens));
        END IF;
    ELSIF OLD.agent_id IS DISTINCT FROM NEW.agent_id THEN
        PERFORM world_add_agent_usage(OLD.agent_id, -(OLD.cost_usd::numeric),
                                      -(OLD.input_tokens + OLD.cached_input_tokens + OLD.output_tokens));
        PERFORM world_add_agent_usage(NEW.agent_id, NEW.cost_usd::numeric,
                                      NEW.input_tokens + NEW.cached_input_tokens + NEW.output_tokens);
    ELSE
        PERFORM world_add_agent_usage(NEW.agent_id, NEW.cost_usd::numeric - OLD.cost_usd::numeric,
                                      (NEW.input_tokens + NEW.cached_input_tokens + NEW.output_tokens)
                                      - (OLD.input_tokens + OLD.cached_input_tokens + OLD.output_tokens));
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_agent_usage_totals ON session_runs;
CREATE TRIGGER world_agent_usage_totals
    AFTER INSERT OR DELETE OR UPDATE OF agent_id, cost_usd, input_tokens, cached_input_tokens, output_tokens
    ON session_runs
    FOR EACH ROW EXECUTE FUNCTION world_track_agent_usage();

-- The runs recorded before the totals existed.
INSERT INTO agent_usage_totals (agent_id, cost_usd, tokens)
SELECT r.agent_id, SUM(r.cost_usd)::numeric, SUM(r.input_tokens + r.cached_input_tokens + r.output_tokens)
  FROM session_runs r
  JOIN agent_profiles p ON p.id = r.agent_id
 GROUP BY r.agent_id
ON CONFLICT (agent_id) DO NOTHING;
