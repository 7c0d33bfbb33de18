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

-- A person's device that runs agents' work. Only a hash of its token is kept.
CREATE TABLE IF NOT EXISTS world_runners (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    owner_user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    platform TEXT NOT NULL DEFAULT 'macos',
    token_hash BYTEA NOT NULL UNIQUE CHECK (octet_length(token_hash) = 32),
    status TEXT NOT NULL DEFAULT 'offline' CHECK (status IN ('online', 'offline', 'paused', 'revoked')),
    capabilities JSONB NOT NULL DEFAULT '{}',
    last_seen_at TIMESTAMPTZ,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    revoked_at TIMESTAMPTZ
);

CREATE INDEX IF NOT EXISTS idx_world_runners_owner ON world_runners (owner_user_id, created_at);

-- A device that still has sessions or runs cannot be deleted; an agent merely loses its device.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'agent_profiles_runner_id_fkey'
                                                 AND conrelid = 'agent_profiles'::regclass) THEN
        ALTER TABLE agent_profiles ADD CONSTRAINT agent_profiles_runner_id_fkey
            FOREIGN KEY (runner_id) REFERENCES world_runners(id) ON DELETE SET NULL;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'agent_sessions_runner_id_fkey'
                                                 AND conrelid = 'agent_sessions'::regclass) THEN
        ALTER TABLE agent_sessions ADD CONSTRAINT agent_sessions_runner_id_fkey
            FOREIGN KEY (runner_id) REFERENCES world_runners(id) ON DELETE RESTRICT;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'session_runs_runner_id_fkey'
                                                 AND conrelid = 'session_runs'::regclass) THEN
        ALTER TABLE session_runs ADD CONSTRAINT session_runs_runner_id_fkey
            FOREIGN KEY (runner_id) REFERENCES world_runners(id) ON DELETE RESTRICT;
    END IF;
END;
$$;

-- The right of one device to execute one claimed run; the hash is of the job's tool token.
CREATE TABLE IF NOT EXISTS runner_leases (
    id UUID PRIMARY KEY,
    run_id UUID NOT NULL UNIQUE REFERENCES session_runs(id) ON DELETE CASCADE,
    runner_id UUID NOT NULL REFERENCES world_runners(id) ON DELETE RESTRICT,
    mcp_token_hash BYTEA NOT NULL UNIQUE CHECK (octet_length(mcp_token_hash) = 32),
    status TEXT NOT NULL DEFAULT 'active'
        CHECK (status IN ('active', 'finishing', 'completed', 'failed', 'expired', 'cancelled')),
    completion_hash BYTEA,
    completion_payload JSONB,
    completion_processing_at TIMESTAMPTZ,
    expires_at TIMESTAMPTZ NOT NULL,
    heartbeat_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    finished_at TIMESTAMPTZ
);

CREATE INDEX IF NOT EXISTS idx_runner_leases_active ON runner_leases (runner_id, expires_at) WHERE status = 'active';
CREATE INDEX IF NOT EXISTS idx_runner_leases_finishing ON runner_leases (completion_processing_at)
    WHERE status = 'finishing' AND completion_payload IS NOT NULL;

-- The inbox items a device turn consumes; they settle with the run.
CREATE TABLE IF NOT EXISTS runner_run_inbox (
    run_id UUID NOT NULL REFERENCES session_runs(id) ON DELETE CASCADE,
    inbox_id BIGINT NOT NULL REFERENCES agent_inbox(id) ON DELETE CASCADE,
    PRIMARY KEY (run_id, inbox_id)
);

CREATE INDEX IF NOT EXISTS idx_runner_run_inbox_inbox ON runner_run_inbox (inbox_id);

-- Where a session runs: a folder session on the device its writer chose (one of the agent owner's),
-- every other session where its parent runs, else on the agent's device. The agent row is locked
-- before the parent session, in the order a device change reaches sessions, so the two cannot
-- deadlock.
CREATE OR REPLACE FUNCTION world_session_runner_affinity() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_agent_runner UUID;
    v_owner UUID;
    v_parent_runner UUID;
BEGIN
    SELECT a.runner_id, a.owner_user_id INTO v_agent_runner, v_owner
      FROM agent_profiles a WHERE a.id = NEW.agent_id
       FOR SHARE;

    IF NEW.role = 'direct' AND NEW.runner_id IS NOT NULL THEN
        IF NOT EXISTS (SELECT 1 FROM world_runners w
                        WHERE w.id = NEW.runner_id AND w.owner_user_id IS NOT DISTINCT FROM v_owner) THEN
            RAISE EXCEPTION 'folder sessions run only on a device of the agent owner';
        END IF;
        RETURN NEW;
    END IF;

    IF NEW.parent_session_id IS NOT NULL THEN
        SELECT s.runner_id INTO v_parent_runner
          FROM agent_sessions s WHERE s.id = NEW.parent_session_id
           FOR SHARE;
    END IF;

    IF v_parent_runner IS NOT NULL AND v_agent_runner IS DISTINCT FROM v_parent_runner THEN
        RAISE EXCEPTION 'agent runner differs from parent session runner';
    END IF;

    NEW.runner_id := COALESCE(v_parent_runner, v_agent_runner);
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS agent_sessions_runner_affinity ON agent_sessions;
CREATE TRIGGER agent_sessions_runner_affinity
    BEFORE INSERT OR UPDATE OF agent_id, parent_session_id ON agent_sessions
    FOR EACH ROW EXECUTE FUNCTION world_session_runner_affinity();

-- A run executes where its session lives.
CREATE OR REPLACE FUNCTION world_run_runner_affinity() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_runner UUID;
BEGIN
    SELECT s.runner_id INTO v_runner FROM agent_sessions s WHERE s.id = NEW.session_id FOR SHARE;
    NEW.runner_id := v_runner;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS session_runs_runner_affinity ON session_runs;
CREATE TRIGGER session_runs_runner_affinity
    BEFORE INSERT OR UPDATE OF session_id ON session_runs
    FOR EACH ROW EXECUTE FUNCTION world_run_runner_affinity();

-- The server wakes the wake stream of exactly the device named.
CREATE OR REPLACE FUNCTION world_notify_runner() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.runner_id IS NOT NULL AND NEW.status = 'queued' THEN
        PERFORM pg_notify('runner_jobs', NEW.runner_id::text);
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS session_runs_notify_runner ON session_runs;
CREATE TRIGGER session_runs_notify_runner
    AFTER INSERT OR UPDATE OF status ON session_runs
    FOR EACH ROW EXECUTE FUNCTION world_notify_runner();

-- A device that comes or goes changes what the schedule loop can place; only a reachable one is
-- worth waking.
CREATE OR REPLACE FUNCTION world_notify_runner_state() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('schedules_changed', NEW.id::text);
    IF NEW.status IN ('online', 'offline') THEN
        PERFORM pg_notify('runner_jobs', NEW.id::text);
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_runners_notify_state ON world_runners;
CREATE TRIGGER world_runners_notify_state
    AFTER UPDATE OF status ON world_runners
    FOR EACH ROW WHEN (OLD.status IS DISTINCT FROM NEW.status)
    EXECUTE FUNCTION world_notify_runner_state();

CREATE OR REPLACE FUNCTION world_notify_runner_assignment() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('schedules_changed', NEW.id::text);
    IF NEW.runner_id IS NOT NULL THEN
        PERFORM pg_notify('runner_jobs', NEW.runner_id::text);
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS agent_profiles_notify_runner_assignment ON agent_profiles;
CREATE TRIGGER agent_profiles_notify_runner_assignment
    AFTER UPDATE OF runner_id ON agent_profiles
    FOR EACH ROW WHEN (OLD.runner_id IS DISTINCT FROM NEW.runner_id)
    EXECUTE FUNCTION world_notify_runner_assignment();

-- A device may have held runs back while its slots were taken.
CREATE OR REPLACE FUNCTION world_notify_lease_free() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM session_runs r WHERE r.runner_id = NEW.runner_id AND r.status = 'queued') THEN
        PERFORM pg_notify('runner_jobs', NEW.runner_id::text);
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS runner_leases_free ON runner_leases;
CREATE TRIGGER runner_leases_free
    AFTER UPDATE OF status ON runner_leases
    FOR EACH ROW WHEN (OLD.status IN ('active', 'finishing') AND NEW.status NOT IN ('active', 'finishing'))
    EXECUTE FUNCTION world_notify_lease_free();
