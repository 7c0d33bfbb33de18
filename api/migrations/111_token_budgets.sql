ALTER TABLE agent_profiles
    ADD COLUMN IF NOT EXISTS daily_token_budget BIGINT
        CONSTRAINT agent_profiles_daily_token_budget_check
        CHECK (daily_token_budget IS NULL OR daily_token_budget > 0);

ALTER TABLE orgs
    ADD COLUMN IF NOT EXISTS daily_token_budget BIGINT
        CONSTRAINT orgs_daily_token_budget_check
        CHECK (daily_token_budget IS NULL OR daily_token_budget > 0);

-- Budgets are kept by the database, so every program that records a run's spend gets the same
-- limits. A budget day is the UTC calendar day; a run counts on the day it finished, or was
-- created while unfinished.
CREATE OR REPLACE FUNCTION world_agent_spent_today(agent UUID) RETURNS DOUBLE PRECISION
LANGUAGE sql STABLE AS $$
    SELECT COALESCE(SUM(r.cost_usd), 0)::double precision
      FROM session_runs r
     WHERE r.agent_id = agent
       AND COALESCE(r.finished_at, r.created_at) >= date_trunc('day', NOW() AT TIME ZONE 'UTC') AT TIME ZONE 'UTC'
$$;

-- Cached input tokens do not count against budgets.
CREATE OR REPLACE FUNCTION world_agent_tokens_today(agent UUID) RETURNS BIGINT
LANGUAGE sql STABLE AS $$
    SELECT COALESCE(SUM(r.input_tokens + r.output_tokens), 0)::bigint
      FROM session_runs r
     WHERE r.agent_id = agent
       AND COALESCE(r.finished_at, r.created_at) >= date_trunc('day', NOW() AT TIME ZONE 'UTC') AT TIME ZONE 'UTC'
$$;

-- A run created before yesterday that finishes today counts for its agent, not its organisation.
CREATE OR REPLACE FUNCTION world_org_spent_today(org UUID) RETURNS DOUBLE PRECISION
LANGUAGE sql STABLE AS $$
    SELECT COALESCE(SUM(r.cost_usd), 0)::double precision
      FROM session_runs r
      JOIN agent_profiles a ON a.id = r.agent_id
     WHERE a.org_id = org
       AND r.created_at >= (date_trunc('day', NOW() AT TIME ZONE 'UTC') - INTERVAL '1 day') AT TIME ZONE 'UTC'
       AND COALESCE(r.finished_at, r.created_at) >= date_trunc('day', NOW() AT TIME ZONE 'UTC') AT TIME ZONE 'UTC'
$$;

CREATE OR REPLACE FUNCTION world_org_tokens_today(org UUID) RETURNS BIGINT
LANGUAGE sql STABLE AS $$
    SELECT COALESCE(SUM(r.input_tokens + r.output_tokens), 0)::bigint
      FROM session_runs r
      JOIN agent_profiles a ON a.id = r.agent_id
     WHERE a.org_id = org
       AND r.created_at >= (date_trunc('day', NOW() AT TIME ZONE 'UTC') - INTERVAL '1 day') AT TIME ZONE 'UTC'
       AND COALESCE(r.finished_at, r.created_at) >= date_trunc('day', NOW() AT TIME ZONE 'UTC') AT TIME ZONE 'UTC'
$$;

-- 1500 reads "1.5K tokens", 2000000 "2M tokens".
CREATE OR REPLACE FUNCTION world_tokens_text(n BIGINT) RETURNS TEXT
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE
        WHEN n >= 1000000 THEN rtrim(rtrim(to_char(n / 1000000.0, 'FM999999990.0'), '0'), '.') || 'M'
        WHEN n >= 1000 THEN rtrim(rtrim(to_char(n / 1000.0, 'FM999990.0'), '0'), '.') || 'K'
        ELSE n::text
    END || ' tokens'
$$;

CREATE OR REPLACE FUNCTION world_run_spend_grew(old_run session_runs, new_run session_runs) RETURNS BOOLEAN
LANGUAGE sql IMMUTABLE AS $$
    SELECT COALESCE(new_run.cost_usd, 0) > COALESCE(old_run.cost_usd, 0)
        OR COALESCE(new_run.input_tokens, 0) + COALESCE(new_run.output_tokens, 0)
           > COALESCE(old_run.input_tokens, 0) + COALESCE(old_run.output_tokens, 0)
$$;

-- The pause text of an agent over its budget, NULL when it is not; the programs recognise a
-- budget pause by the text's beginning.
CREATE OR REPLACE FUNCTION world_agent_over_budget(agent UUID) RETURNS TEXT
LANGUAGE sql STABLE AS $$
    SELECT CASE
        WHEN a.daily_budget_usd > 0 AND s.spent >= a.daily_budget_usd THEN
            format('Daily budget of $%s reached ($%s spent today). Resumes at 00:00 UTC, or raise the budget.',
                   to_char(a.daily_budget_usd, 'FM999990.00'), to_char(s.spent, 'FM999990.00'))
        WHEN a.daily_token_budget > 0 AND s.used >= a.daily_token_budget THEN
            format('Daily budget of %s reached (%s used today). Resumes at 00:00 UTC, or raise the budget.',
                   world_tokens_text(a.daily_token_budget), world_tokens_text(s.used))
    END
      FROM agent_profiles a
     CROSS JOIN LATERAL (
        SELECT CASE WHEN a.daily_budget_usd > 0 THEN world_agent_spent_today(a.id) END AS spent,
               CASE WHEN a.daily_token_budget > 0 THEN world_agent_tokens_today(a.id) END AS used) s
     WHERE a.id = agent
$$;

CREATE OR REPLACE FUNCTION world_org_over_budget(org UUID) RETURNS TEXT
LANGUAGE sql STABLE AS $$
    SELECT CASE
        WHEN o.daily_budget_usd > 0 AND s.spent >= o.daily_budget_usd THEN
            format('Organization daily budget of $%s reached ($%s spent today). Resumes at 00:00 UTC, or an admin raises it.',
                   to_char(o.daily_budget_usd, 'FM999990.00'), to_char(s.spent, 'FM999990.00'))
        WHEN o.daily_token_budget > 0 AND s.used >= o.daily_token_budget THEN
            format('Organization daily budget of %s reached (%s used today). Resumes at 00:00 UTC, or an admin raises it.',
                   world_tokens_text(o.daily_token_budget), world_tokens_text(s.used))
    END
      FROM orgs o
     CROSS JOIN LATERAL (
        SELECT CASE WHEN o.daily_budget_usd > 0 THEN world_org_spent_today(o.id) END AS spent,
               CASE WHEN o.daily_token_budget > 0 THEN world_org_tokens_today(o.id) END AS used) s
     WHERE o.id = org
$$;

-- Releases organisation budget pauses that no longer hold (a new day, or a raised budget).
CREATE OR REPLACE FUNCTION world_release_org_budgets(p_org UUID) RETURNS SETOF UUID
LANGUAGE plpgsql AS $$
DECLARE
    v_org UUID;
BEGIN
    FOR v_org IN
        SELECT o.id
          FROM orgs o
         WHERE (p_org IS NULL OR o.id = p_org)
           AND EXISTS (SELECT 1 FROM agent_profiles a
                        WHERE a.org_id = o.id AND a.paused_reason LIKE 'Organization daily budget of%')
           AND (o.budget_paused_on IS NULL
                OR o.budget_paused_on < (NOW() AT TIME ZONE 'UTC')::date
                OR world_org_over_budget(o.id) IS NULL)
    LOOP
        UPDATE orgs SET budget_paused_on = NULL WHERE id = v_org;
        RETURN QUERY
            UPDATE agent_profiles a SET paused_reason = NULL, updated_at = NOW()
             WHERE a.org_id = v_org AND a.paused_reason LIKE 'Organization daily budget of%'
            RETURNING a.id;
    END LOOP;
END;
$$;

-- Pauses an agent that reached its budget, or warns once a day at 80 %. An agent already paused
-- for another reason is neither paused again nor announced.
CREATE OR REPLACE FUNCTION world_enforce_daily_budget() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    a RECORD;
    v_today DATE := (NOW() AT TIME ZONE 'UTC')::date;
    v_spent DOUBLE PRECISION := 0;
    v_used BIGINT := 0;
    v_reason TEXT;
    v_text TEXT;
    v_paused INTEGER;
BEGIN
    IF NOT world_run_spend_grew(OLD, NEW) THEN
        RETURN NULL;
    END IF;

    SELECT p.id, p.name, p.owner_user_id, p.daily_budget_usd, p.daily_token_budget, p.budget_warned_on INTO a
      FROM agent_profiles p WHERE p.id = NEW.agent_id;
    IF NOT FOUND OR NOT (COALESCE(a.daily_budget_usd, 0) > 0 OR COALESCE(a.daily_token_budget, 0) > 0) THEN
        RETURN NULL;
    END IF;
    IF a.daily_budget_usd > 0 THEN
        v_spent := world_agent_spent_today(a.id);
    END IF;
    IF a.daily_token_budget > 0 THEN
        v_used := world_agent_tokens_today(a.id);
    END IF;

    v_reason := world_agent_over_budget(a.id);
    IF v_reason IS NOT NULL THEN
        UPDATE agent_profiles
           SET paused_reason = v_reason, budget_paused_on = v_today, budget_warned_on = v_today, updated_at = NOW()
         WHERE id = a.id AND paused_reason IS NULL;
        GET DIAGNOSTICS v_paused = ROW_COUNT;
        IF v_paused > 0 THEN
            INSERT INTO world_events (type, agent_id, run_id, payload)
            VALUES ('agent.budget', a.id, NEW.id, jsonb_build_object(
                'paused', true, 'text', v_reason, 'agent', a.name, 'owner_user_id', a.owner_user_id,
                'budget_usd', a.daily_budget_usd, 'spent_usd', v_spent,
                'token_budget', a.daily_token_budget, 'tokens_used', v_used));
        END IF;
        RETURN NULL;
    END IF;

    IF a.budget_warned_on IS DISTINCT FROM v_today THEN
        IF a.daily_budget_usd > 0 AND v_spent >= 0.8 * a.daily_budget_usd THEN
            v_text := format('$%s of its $%s daily budget is used. It pauses when the budget runs out.',
                             to_char(v_spent, 'FM999990.00'), to_char(a.daily_budget_usd, 'FM999990.00'));
        ELSIF a.daily_token_budget > 0 AND v_used >= 0.8 * a.daily_token_budget THEN
            v_text := format('%s of its %s daily budget is used. It pauses when the budget runs out.',
                             world_tokens_text(v_used), world_tokens_text(a.daily_token_budget));
        END IF;
        IF v_text IS NOT NULL THEN
            UPDATE agent_profiles SET budget_warned_on = v_today WHERE id = a.id;
            INSERT INTO world_events (type, agent_id, run_id, payload)
            VALUES ('agent.budget', a.id, NEW.id, jsonb_build_object(
                'paused', false, 'text', v_text, 'agent', a.name, 'owner_user_id', a.owner_user_id,
                'budget_usd', a.daily_budget_usd, 'spent_usd', v_spent,
                'token_budget', a.daily_token_budget, 'tokens_used', v_used));
        END IF;
    END IF;
    RETURN NULL;
END;
$$;

-- The same for the organisation of the run's agent: reaching its budget pauses every agent of the
-- organisation; the announcement goes to its owners and admins once a day.
CREATE OR REPLACE FUNCTION world_enforce_org_budget() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    o RECORD;
    v_org UUID;
    v_today DATE := (NOW() AT TIME ZONE 'UTC')::date;
    v_spent DOUBLE PRECISION := 0;
    v_used BIGINT := 0;
    v_admins JSONB;
    v_reason TEXT;
    v_text TEXT;
    v_paused INTEGER;
BEGIN
    IF NOT world_run_spend_grew(OLD, NEW) THEN
        RETURN NULL;
    END IF;

    SELECT a.org_id INTO v_org FROM agent_profiles a WHERE a.id = NEW.agent_id;
    IF v_org IS NULL THEN
        RETURN NULL;
    END IF;
    SELECT g.id, g.name, g.daily_budget_usd, g.daily_token_budget, g.budget_warned_on, g.budget_paused_on INTO o
      FROM orgs g WHERE g.id = v_org;
    IF NOT FOUND OR NOT (COALESCE(o.daily_budget_usd, 0) > 0 OR COALESCE(o.daily_token_budget, 0) > 0) THEN
        RETURN NULL;
    END IF;
    IF o.daily_budget_usd > 0 THEN
        v_spent := world_org_spent_today(o.id);
    END IF;
    IF o.daily_token_budget > 0 THEN
        v_used := world_org_tokens_today(o.id);
    END IF;
    v_admins := COALESCE((SELECT jsonb_agg(m.user_id ORDER BY m.user_id)
                            FROM org_members m WHERE m.org_id = o.id AND m.role IN ('owner', 'admin')),
                         '[]'::jsonb);

    v_reason := world_org_over_budget(o.id);
    IF v_reason IS NOT NULL THEN
        UPDATE agent_profiles SET paused_reason = v_reason, updated_at = NOW()
         WHERE org_id = o.id AND paused_reason IS NULL;
        GET DIAGNOSTICS v_paused = ROW_COUNT;
        -- Later runs of the same day pause newly added agents without a second announcement.
        IF o.budget_paused_on IS DISTINCT FROM v_today THEN
            UPDATE orgs SET budget_paused_on = v_today, budget_warned_on = v_today WHERE id = o.id;
            INSERT INTO world_events (type, run_id, org_id, payload)
            VALUES ('org.budget', NEW.id, o.id, jsonb_build_object(
                'paused', true, 'text', v_reason, 'org', o.name, 'org_id', o.id,
                'budget_usd', o.daily_budget_usd, 'spent_usd', v_spent,
                'token_budget', o.daily_token_budget, 'tokens_used', v_used,
                'paused_agents', v_paused, 'audience', v_admins));
        END IF;
        RETURN NULL;
    END IF;

    IF o.budget_warned_on IS DISTINCT FROM v_today THEN
        IF o.daily_budget_usd > 0 AND v_spent >= 0.8 * o.daily_budget_usd THEN
            v_text := format('%s has used $%s of its $%s daily budget. Every agent here pauses when it runs out.',
                             o.name, to_char(v_spent, 'FM999990.00'), to_char(o.daily_budget_usd, 'FM999990.00'));
        ELSIF o.daily_token_budget > 0 AND v_used >= 0.8 * o.daily_token_budget THEN
            v_text := format('%s has used %s of its %s daily budget. Every agent here pauses when it runs out.',
                             o.name, world_tokens_text(v_used), world_tokens_text(o.daily_token_budget));
        END IF;
        IF v_text IS NOT NULL THEN
            UPDATE orgs SET budget_warned_on = v_today WHERE id = o.id;
            INSERT INTO world_events (type, run_id, org_id, payload)
            VALUES ('org.budget', NEW.id, o.id, jsonb_build_object(
                'paused', false, 'text', v_text, 'org', o.name, 'org_id', o.id,
                'budget_usd', o.daily_budget_usd, 'spent_usd', v_spent,
                'token_budget', o.daily_token_budget, 'tokens_used', v_used, 'audience', v_admins));
        END IF;
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS session_runs_daily_budget ON session_runs;
CREATE TRIGGER session_runs_daily_budget
    AFTER UPDATE OF cost_usd, input_tokens, output_tokens ON session_runs
    FOR EACH ROW EXECUTE FUNCTION world_enforce_daily_budget();

DROP TRIGGER IF EXISTS session_runs_org_budget ON session_runs;
CREATE TRIGGER session_runs_org_budget
    AFTER UPDATE OF cost_usd, input_tokens, output_tokens ON session_runs
    FOR EACH ROW EXECUTE FUNCTION world_enforce_org_budget();
