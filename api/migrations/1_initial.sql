-- Shared stamp for updated_at columns; NOW() is the transaction start, so one transaction stamps alike.
CREATE OR REPLACE FUNCTION update_updated_at() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    NEW.updated_at := NOW();
    RETURN NEW;
END;
$$;

-- users, accounts, sessions and verification_tokens keep the shape the web sign-in library expects.
CREATE TABLE IF NOT EXISTS users (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    name TEXT,
    email TEXT UNIQUE,
    "emailVerified" TIMESTAMPTZ,
    image TEXT
);

CREATE TABLE IF NOT EXISTS accounts (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    "userId" UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    type TEXT NOT NULL,
    provider TEXT NOT NULL,
    "providerAccountId" TEXT NOT NULL,
    refresh_token TEXT,
    access_token TEXT,
    expires_at BIGINT,
    token_type TEXT,
    scope TEXT,
    id_token TEXT,
    session_state TEXT,
    UNIQUE (provider, "providerAccountId")
);

CREATE TABLE IF NOT EXISTS sessions (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    "sessionToken" TEXT UNIQUE NOT NULL,
    "userId" UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires TIMESTAMPTZ NOT NULL
);

CREATE TABLE IF NOT EXISTS verification_tokens (
    identifier TEXT NOT NULL,
    token TEXT UNIQUE NOT NULL,
    expires TIMESTAMPTZ NOT NULL,
    PRIMARY KEY (identifier, token)
);

CREATE TABLE IF NOT EXISTS agent_tasks (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    description TEXT,
    repo TEXT,
    target_branch TEXT DEFAULT 'main',
    status TEXT NOT NULL DEFAULT 'todo'
        CONSTRAINT agent_tasks_status_check
        CHECK (status IN ('todo', 'planning', 'plan_review', 'in_progress', 'review', 'done', 'failed')),
    priority TEXT NOT NULL DEFAULT 'medium' CHECK (priority IN ('low', 'medium', 'high', 'urgent')),
    position REAL NOT NULL DEFAULT 0,
    branch TEXT,
    pr_url TEXT,
    pr_number INTEGER,
    plan_content TEXT,
    feedback TEXT,
    agent_session_id TEXT,
    error_message TEXT,
    created_at TIMESTAMPTZ DEFAULT NOW(),
    updated_at TIMESTAMPTZ DEFAULT NOW(),
    started_at TIMESTAMPTZ,
    completed_at TIMESTAMPTZ
);

CREATE INDEX IF NOT EXISTS idx_agent_tasks_user_id ON agent_tasks (user_id);
CREATE INDEX IF NOT EXISTS idx_agent_tasks_status ON agent_tasks (status);
CREATE INDEX IF NOT EXISTS idx_agent_tasks_priority_created ON agent_tasks (priority, created_at);

-- completed_at follows the finished states; started_at records the first start and is never cleared.
CREATE OR REPLACE FUNCTION agent_task_status_trigger() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.status IN ('done', 'cancelled') THEN
        IF OLD.status IS NULL OR OLD.status NOT IN ('done', 'cancelled') THEN
            NEW.completed_at := NOW();
        END IF;
    ELSE
        NEW.completed_at := NULL;
    END IF;

    IF NEW.status IN ('planning', 'in_progress')
       AND NEW.status IS DISTINCT FROM OLD.status
       AND OLD.started_at IS NULL THEN
        NEW.started_at := NOW();
    END IF;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS agent_task_status_change ON agent_tasks;
CREATE TRIGGER agent_task_status_change
    BEFORE UPDATE ON agent_tasks
    FOR EACH ROW EXECUTE FUNCTION agent_task_status_trigger();

DROP TRIGGER IF EXISTS update_agent_tasks_updated_at ON agent_tasks;
CREATE TRIGGER update_agent_tasks_updated_at
    BEFORE UPDATE ON agent_tasks
    FOR EACH ROW EXECUTE FUNCTION update_updated_at();

CREATE TABLE IF NOT EXISTS agent_logs (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    task_id UUID NOT NULL REFERENCES agent_tasks(id) ON DELETE CASCADE,
    phase TEXT NOT NULL,
    message TEXT NOT NULL,
    log_type TEXT DEFAULT 'info'
        CONSTRAINT agent_logs_log_type_check
        CHECK (log_type IN ('info', 'error', 'command', 'output', 'claude')),
    metadata JSONB,
    created_at TIMESTAMPTZ DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS idx_agent_logs_task_id ON agent_logs (task_id);
