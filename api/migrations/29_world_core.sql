-- Ids stored as text inside JSON are joined through these, so a malformed id gives NULL instead of an error.
-- world_uuid takes only the lower-case form the program writes; world_safe_uuid accepts either case.
CREATE OR REPLACE FUNCTION world_uuid(value text) RETURNS uuid
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT CASE
        WHEN value ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' THEN value::uuid
    END
$$;

CREATE OR REPLACE FUNCTION world_safe_uuid(value TEXT) RETURNS UUID
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    IF value ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' THEN
        RETURN value::uuid;
    END IF;
    RETURN NULL;
END;
$$;

ALTER TABLE users
    ADD COLUMN IF NOT EXISTS world_role TEXT CHECK (world_role IN ('view', 'read', 'write', 'admin'));

ALTER TABLE agent_profiles
    ADD COLUMN IF NOT EXISTS owner_user_id UUID REFERENCES users(id) ON DELETE SET NULL;
ALTER TABLE agent_profiles
    ADD COLUMN IF NOT EXISTS visibility TEXT NOT NULL DEFAULT 'public' CHECK (visibility IN ('private', 'public'));
ALTER TABLE agent_profiles
    ADD COLUMN IF NOT EXISTS role TEXT NOT NULL DEFAULT 'worker' CHECK (role IN ('worker', 'assistant'));
ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS persona TEXT;
ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS look JSONB NOT NULL DEFAULT '{}'::jsonb;
ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS gear JSONB NOT NULL DEFAULT '{}'::jsonb;
ALTER TABLE agent_profiles
    ADD COLUMN IF NOT EXISTS status TEXT NOT NULL DEFAULT 'idle'
        CHECK (status IN ('idle', 'thinking', 'away', 'waiting', 'error'));
ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS status_detail TEXT;
ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS inbox_claimed_by TEXT;
ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS inbox_claimed_at TIMESTAMPTZ;

CREATE TABLE IF NOT EXISTS agent_sessions (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    agent_id UUID NOT NULL REFERENCES agent_profiles(id) ON DELETE CASCADE,
    role TEXT NOT NULL
        CONSTRAINT agent_sessions_role_check
        CHECK (role IN ('main', 'task', 'aside', 'review', 'designer')),
    backend TEXT NOT NULL,
    model TEXT NOT NULL,
    cli_session_id TEXT,
    parent_session_id UUID REFERENCES agent_sessions(id) ON DELETE SET NULL,
    task_id UUID REFERENCES agent_tasks(id) ON DELETE SET NULL,
    working_dir TEXT,
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'completed', 'failed', 'archived')),
    usage_baseline JSONB NOT NULL DEFAULT '{}',
    context_tokens BIGINT NOT NULL DEFAULT 0,
    review_rounds INTEGER NOT NULL DEFAULT 0,
    summary TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

-- At most one active main conversation per agent.
CREATE UNIQUE INDEX IF NOT EXISTS idx_agent_sessions_one_main ON agent_sessions (agent_id)
    WHERE role = 'main' AND status = 'active';
CREATE INDEX IF NOT EXISTS idx_agent_sessions_agent ON agent_sessions (agent_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_agent_sessions_task ON agent_sessions (task_id) WHERE task_id IS NOT NULL;

-- Executors resolve a main session's folder from this value, so it must never be left empty.
CREATE OR REPLACE FUNCTION world_main_session_workspace() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.role = 'main' AND (NEW.working_dir IS NULL OR btrim(NEW.working_dir) = '') THEN
        NEW.working_dir := 'agents/' || NEW.agent_id::text;
    END IF;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS agent_sessions_main_workspace ON agent_sessions;
CREATE TRIGGER agent_sessions_main_workspace
    BEFORE INSERT ON agent_sessions
    FOR EACH ROW EXECUTE FUNCTION world_main_session_workspace();

UPDATE agent_sessions
   SET working_dir = 'agents/' || agent_id::text
 WHERE role = 'main' AND (working_dir IS NULL OR btrim(working_dir) = '');

CREATE TABLE IF NOT EXISTS session_runs (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    session_id UUID NOT NULL REFERENCES agent_sessions(id) ON DELETE CASCADE,
    agent_id UUID NOT NULL REFERENCES agent_profiles(id) ON DELETE CASCADE,
    task_id UUID REFERENCES agent_tasks(id) ON DELETE SET NULL,
    kind TEXT NOT NULL
        CONSTRAINT session_runs_kind_check
        CHECK (kind IN ('turn', 'task', 'review', 'aside', 'followup', 'publish')),
    status TEXT NOT NULL DEFAULT 'queued'
        CHECK (status IN ('queued', 'running', 'completed', 'failed', 'timed_out', 'cancelled')),
    fork_from UUID REFERENCES agent_sessions(id) ON DELETE SET NULL,
    prompt TEXT NOT NULL,
    output TEXT,
    error TEXT,
    timeout_secs INTEGER NOT NULL DEFAULT 3600,
    cost_usd DOUBLE PRECISION NOT NULL DEFAULT 0,
    input_tokens BIGINT NOT NULL DEFAULT 0,
    cached_input_tokens BIGINT NOT NULL DEFAULT 0,
    output_tokens BIGINT NOT NULL DEFAULT 0,
    claimed_by TEXT,
    heartbeat_at TIMESTAMPTZ,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    started_at TIMESTAMPTZ,
    finished_at TIMESTAMPTZ
);

CREATE INDEX IF NOT EXISTS idx_session_runs_queued ON session_runs (created_at) WHERE status = 'queued';
CREATE INDEX IF NOT EXISTS idx_session_runs_session ON session_runs (session_id, created_at);
CREATE INDEX IF NOT EXISTS idx_session_runs_agent ON session_runs (agent_id, created_at DESC);

-- The world worker wakes on this channel and re-reads its queue; the payload is only a hint.
CREATE OR REPLACE FUNCTION world_notify_run() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.status = 'queued' THEN
        PERFORM pg_notify('session_runs', NEW.id::text);
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS session_runs_notify ON session_runs;
CREATE TRIGGER session_runs_notify
    AFTER INSERT OR UPDATE OF status ON session_runs
    FOR EACH ROW EXECUTE FUNCTION world_notify_run();

CREATE TABLE IF NOT EXISTS session_run_events (
    id BIGSERIAL PRIMARY KEY,
    run_id UUID NOT NULL REFERENCES session_runs(id) ON DELETE CASCADE,
    kind TEXT NOT NULL
        CONSTRAINT session_run_events_kind_check
        CHECK (kind IN ('tool', 'result', 'text', 'error')),
    tool TEXT,
    body TEXT NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

-- Tells a newly assigned agent about its quest, through the event log and its inbox.
CREATE OR REPLACE FUNCTION world_task_assigned() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_payload JSONB;
    v_parent_title TEXT;
    v_parent_agent UUID;
    v_parent_agent_name TEXT;
    v_team_name TEXT;
    v_team_lead UUID;
    v_seq BIGINT;
BEGIN
    -- A quest given to a person is theirs to pick up; the agent is not called.
    IF NEW.assigned_agent_id IS NULL OR NEW.assignee_user_id IS NOT NULL THEN
        RETURN NULL;
    END IF;
    IF TG_OP = 'UPDATE' THEN
        IF NEW.assigned_agent_id IS NOT DISTINCT FROM OLD.assigned_agent_id THEN
            RETURN NULL;
        END IF;
    END IF;

    v_payload := jsonb_build_object('task_id', NEW.id, 'title', NEW.title, 'repo', NEW.repo);

    IF NEW.parent_task_id IS NOT NULL THEN
        SELECT t.title, t.assigned_agent_id INTO v_parent_title, v_parent_agent
          FROM agent_tasks t WHERE t.id = NEW.parent_task_id;
    END IF;

    IF NEW.team_id IS NOT NULL THEN
        SELECT tm.name, tm.lead_agent_id INTO v_team_name, v_team_lead
          FROM agent_teams tm WHERE tm.id = NEW.team_id;
        v_payload := v_payload || jsonb_build_object(
            'team_id', NEW.team_id,
            'team', v_team_name,
            'team_lead', COALESCE(v_team_lead = NEW.assigned_agent_id, false),
            'part_of', NEW.parent_task_id,
            'part_of_title', v_parent_title);
    ELSIF NEW.parent_task_id IS NOT NULL THEN
        IF v_parent_agent IS NOT NULL AND v_parent_agent <> NEW.assigned_agent_id THEN
            SELECT a.name INTO v_parent_agent_name FROM agent_profiles a WHERE a.id = v_parent_agent;
        END IF;
        v_payload := v_payload || jsonb_build_object(
            'part_of', NEW.parent_task_id,
            'part_of_title', v_parent_title,
            'part_from', v_parent_agent_name);
    END IF;

    INSERT INTO world_events (type, agent_id, task_id, actor_user_id, payload)
    VALUES ('task.assigned', NEW.assigned_agent_id, NEW.id, NEW.user_id, v_payload)
    RETURNING seq INTO v_seq;

    INSERT INTO agent_inbox (agent_id, kind, event_seq, payload)
    VALUES (NEW.assigned_agent_id, 'task.assigned', v_seq, v_payload);
    RETURN NULL;
END;
$$;

-- The append-only log of what happened in the world; triggers on it fill in, route and notify.
CREATE TABLE IF NOT EXISTS world_events (
    seq BIGSERIAL PRIMARY KEY,
    type TEXT NOT NULL,
    agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL,
    session_id UUID REFERENCES agent_sessions(id) ON DELETE SET NULL,
    run_id UUID REFERENCES session_runs(id) ON DELETE SET NULL,
    task_id UUID REFERENCES agent_tasks(id) ON DELETE SET NULL,
    actor_user_id UUID REFERENCES users(id) ON DELETE SET NULL,
    payload JSONB NOT NULL DEFAULT '{}'::jsonb,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS idx_world_events_agent ON world_events (agent_id, seq DESC);
CREATE INDEX IF NOT EXISTS idx_world_events_type ON world_events (type, seq DESC);
CREATE INDEX IF NOT EXISTS idx_world_events_task ON world_events (task_id, seq DESC) WHERE task_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_world_events_session ON world_events (session_id, seq DESC)
    WHERE session_id IS NOT NULL;

-- Each agent's work queue; items of one agent are taken oldest first.
CREATE TABLE IF NOT EXISTS agent_inbox (
    id BIGSERIAL PRIMARY KEY,
    agent_id UUID NOT NULL REFERENCES agent_profiles(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    event_seq BIGINT REFERENCES world_events(seq) ON DELETE SET NULL,
    payload JSONB NOT NULL DEFAULT '{}'::jsonb,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'processing', 'done', 'failed')),
    attempts INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    done_at TIMESTAMPTZ
);

CREATE INDEX IF NOT EXISTS idx_agent_inbox_pending ON agent_inbox (agent_id, id) WHERE status = 'pending';
CREATE INDEX IF NOT EXISTS idx_agent_inbox_processing ON agent_inbox (agent_id) WHERE status = 'processing';

-- Whatever serves the agent wakes on this at commit and reads its inbox.
CREATE OR REPLACE FUNCTION world_notify_inbox() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('agent_inbox', NEW.agent_id::text);
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS agent_inbox_notify ON agent_inbox;
CREATE TRIGGER agent_inbox_notify
    AFTER INSERT ON agent_inbox
    FOR EACH ROW EXECUTE FUNCTION world_notify_inbox();

DROP TRIGGER IF EXISTS agent_tasks_world_assigned ON agent_tasks;
CREATE TRIGGER agent_tasks_world_assigned
    AFTER INSERT OR UPDATE OF assigned_agent_id, assignee_user_id ON agent_tasks
    FOR EACH ROW EXECUTE FUNCTION world_task_assigned();

-- Schedules became an agent's own routines, fired by the world's schedule loop.
ALTER TABLE schedules ADD COLUMN IF NOT EXISTS agent_id UUID REFERENCES agent_profiles(id) ON DELETE CASCADE;
ALTER TABLE schedules ADD COLUMN IF NOT EXISTS next_run_at TIMESTAMPTZ;

CREATE INDEX IF NOT EXISTS idx_schedules_agent_next ON schedules (next_run_at)
    WHERE agent_id IS NOT NULL AND enabled = true;

-- Only a wake-up: the schedule loops re-read what is due.
CREATE OR REPLACE FUNCTION world_notify_schedule() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'DELETE' THEN
        PERFORM pg_notify('schedules_changed', OLD.id::text);
        RETURN OLD;
    END IF;
    PERFORM pg_notify('schedules_changed', NEW.id::text);
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS schedules_notify ON schedules;
CREATE TRIGGER schedules_notify
    AFTER INSERT OR UPDATE OR DELETE ON schedules
    FOR EACH ROW EXECUTE FUNCTION world_notify_schedule();
