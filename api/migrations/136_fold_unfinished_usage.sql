-- Codex reports usage per conversation as a running total. The tokens of a run that ended without
-- completing are folded into its session's baseline, so the next run does not count them again.
CREATE OR REPLACE FUNCTION world_fold_unfinished_usage() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_input BIGINT;
    v_cached BIGINT;
    v_output BIGINT;
    v_backend TEXT;
    v_cli_session TEXT;
    v_base JSONB;
BEGIN
    IF NEW.status IN ('queued', 'running', 'completed') THEN
        RETURN NULL;
    END IF;
    IF OLD.status IN ('queued', 'running') THEN
        v_input := NEW.input_tokens;
        v_cached := NEW.cached_input_tokens;
        v_output := NEW.output_tokens;
    ELSIF OLD.status = NEW.status THEN
        v_input := GREATEST(NEW.input_tokens - OLD.input_tokens, 0);
        v_cached := GREATEST(NEW.cached_input_tokens - OLD.cached_input_tokens, 0);
        v_output := GREATEST(NEW.output_tokens - OLD.output_tokens, 0);
    ELSE
        RETURN NULL;
    END IF;
    IF v_input + v_cached + v_output <= 0 THEN
        RETURN NULL;
    END IF;

    SELECT s.backend, s.cli_session_id, s.usage_baseline INTO v_backend, v_cli_session, v_base
      FROM agent_sessions s WHERE s.id = NEW.session_id
       FOR UPDATE;
    IF v_backend IS DISTINCT FROM 'codex' OR v_cli_session IS NULL THEN
        RETURN NULL;
    END IF;
    IF jsonb_typeof(v_base) IS DISTINCT FROM 'object' THEN
        v_base := '{}'::jsonb;
    END IF;
    IF EXISTS (SELECT 1 FROM unnest(ARRAY['input_tokens', 'cached_input_tokens', 'output_tokens']) AS k(key)
                WHERE v_base ? k.key AND jsonb_typeof(v_base->k.key) <> 'number') THEN
        RETURN NULL;
    END IF;

    UPDATE agent_sessions
       SET usage_baseline = v_base || jsonb_build_object(
               'input_tokens', COALESCE(trunc((v_base->>'input_tokens')::numeric), 0) + v_input,
               'cached_input_tokens', COALESCE(trunc((v_base->>'cached_input_tokens')::numeric), 0) + v_cached,
               'output_tokens', COALESCE(trunc((v_base->>'output_tokens')::numeric), 0) + v_output)
     WHERE id = NEW.session_id;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_fold_unfinished_usage ON session_runs;
CREATE TRIGGER world_fold_unfinished_usage
    AFTER UPDATE OF status, input_tokens, cached_input_tokens, output_tokens ON session_runs
    FOR EACH ROW EXECUTE FUNCTION world_fold_unfinished_usage();
