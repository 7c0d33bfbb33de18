CREATE OR REPLACE FUNCTION world_default_org() RETURNS UUID
LANGUAGE sql IMMUTABLE AS $$
    SELECT '00000000-0000-0000-0000-000000000001'::uuid
$$;

CREATE OR REPLACE FUNCTION world_ladder_role(member_role TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE member_role
        WHEN 'owner' THEN 'admin'
        WHEN 'admin' THEN 'admin'
        WHEN 'member' THEN 'write'
        WHEN 'guest' THEN 'read'
    END
$$;

CREATE TABLE IF NOT EXISTS orgs (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    slug TEXT NOT NULL UNIQUE CHECK (slug ~ '^[a-z0-9][a-z0-9-]{1,38}[a-z0-9]$'),
    name TEXT NOT NULL CHECK (length(btrim(name)) BETWEEN 1 AND 80),
    join_domains TEXT[] NOT NULL DEFAULT '{}',
    settings JSONB NOT NULL DEFAULT '{}'::jsonb,
    plan TEXT NOT NULL DEFAULT 'free',
    created_by UUID REFERENCES users(id) ON DELETE SET NULL,
    suspended_at TIMESTAMPTZ,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    icon TEXT CONSTRAINT orgs_icon_check CHECK (icon IS NULL OR char_length(icon) BETWEEN 1 AND 16),
    agent_visibility TEXT NOT NULL DEFAULT 'private'
        CONSTRAINT orgs_agent_visibility_check CHECK (agent_visibility IN ('private', 'public')),
    invite_policy TEXT NOT NULL DEFAULT 'admins'
        CONSTRAINT orgs_invite_policy_check CHECK (invite_policy IN ('admins', 'members')),
    daily_budget_usd DOUBLE PRECISION
        CONSTRAINT orgs_daily_budget_check CHECK (daily_budget_usd IS NULL OR daily_budget_usd > 0),
    budget_warned_on DATE,
    budget_paused_on DATE
);

CREATE INDEX IF NOT EXISTS orgs_join_domains_idx ON orgs USING GIN (join_domains);
CREATE INDEX IF NOT EXISTS orgs_created_by_idx ON orgs (created_by, created_at DESC);

-- Every database has the default organisation; rows that predate organisations belong to it.
INSERT INTO orgs (id, slug, name)
VALUES (world_default_org(), 'nubo', 'Nubo')
ON CONFLICT DO NOTHING;

CREATE TABLE IF NOT EXISTS org_members (
    org_id UUID NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    role TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'member', 'guest')),
    main_agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL,
    invited_by UUID REFERENCES users(id) ON DELETE SET NULL,
    joined_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (org_id, user_id)
);

CREATE INDEX IF NOT EXISTS org_members_user_idx ON org_members (user_id, joined_at);
-- An agent is the main agent of at most one membership.
CREATE UNIQUE INDEX IF NOT EXISTS org_members_main_agent_idx ON org_members (main_agent_id)
    WHERE main_agent_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS org_audit (
    id BIGSERIAL PRIMARY KEY,
    org_id UUID NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    actor_user_id UUID REFERENCES users(id) ON DELETE SET NULL,
    action TEXT NOT NULL,
    target TEXT,
    detail JSONB NOT NULL DEFAULT '{}'::jsonb,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS org_audit_org_idx ON org_audit (org_id, id DESC);

ALTER TABLE users ADD COLUMN IF NOT EXISTS active_org_id UUID REFERENCES orgs(id) ON DELETE SET NULL;

-- The active organisation counts only while the person is still a member of it.
CREATE OR REPLACE FUNCTION world_active_org(person UUID) RETURNS UUID
LANGUAGE sql STABLE AS $$
    SELECT u.active_org_id
      FROM users u
     WHERE u.id = person
       AND EXISTS (SELECT 1 FROM org_members m WHERE m.org_id = u.active_org_id AND m.user_id = u.id)
$$;

CREATE OR REPLACE FUNCTION world_only_org() RETURNS UUID
LANGUAGE sql STABLE AS $$
    SELECT CASE WHEN count(*) = 1 THEN (array_agg(o.id))[1] END
      FROM (SELECT id FROM orgs LIMIT 2) o
$$;

-- A person's world role is the ladder role of their best membership among organisations not suspended.
CREATE OR REPLACE FUNCTION world_sync_member_role() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_person UUID;
BEGIN
    IF TG_OP = 'DELETE' THEN
        v_person := OLD.user_id;
    ELSE
        v_person := NEW.user_id;
    END IF;

    UPDATE users u
       SET world_role = (
           SELECT world_ladder_role(m.role)
             FROM org_members m
             JOIN orgs o ON o.id = m.org_id
            WHERE m.user_id = v_person AND o.suspended_at IS NULL
            ORDER BY CASE m.role WHEN 'owner' THEN 1 WHEN 'admin' THEN 1 WHEN 'member' THEN 2 ELSE 3 END
            LIMIT 1)
     WHERE u.id = v_person;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_org_member_role ON org_members;
CREATE TRIGGER world_org_member_role
    AFTER INSERT OR UPDATE OF role OR DELETE ON org_members
    FOR EACH ROW EXECUTE FUNCTION world_sync_member_role();

-- Rows written before organisations existed belong to the default organisation; the default
-- only fills them and is dropped again, so new rows rely on the fill triggers below.
ALTER TABLE agent_profiles
    ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org()
        REFERENCES orgs(id) ON DELETE CASCADE;
ALTER TABLE agent_profiles ALTER COLUMN org_id DROP DEFAULT;
CREATE INDEX IF NOT EXISTS agent_profiles_org_idx ON agent_profiles (org_id, created_at);

ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org()
        REFERENCES orgs(id) ON DELETE CASCADE;
ALTER TABLE agent_tasks ALTER COLUMN org_id DROP DEFAULT;
CREATE INDEX IF NOT EXISTS agent_tasks_org_idx ON agent_tasks (org_id, created_at DESC);

ALTER TABLE api_tokens
    ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org()
        REFERENCES orgs(id) ON DELETE CASCADE;
ALTER TABLE api_tokens ALTER COLUMN org_id DROP DEFAULT;

ALTER TABLE world_invites
    ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org()
        REFERENCES orgs(id) ON DELETE CASCADE;
ALTER TABLE world_invites ALTER COLUMN org_id DROP DEFAULT;
CREATE INDEX IF NOT EXISTS world_invites_org_idx ON world_invites (org_id, created_at DESC);

-- An agent stays in the organisation it was created in, and only its members may own it.
CREATE OR REPLACE FUNCTION world_keep_agent_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.org_id IS DISTINCT FROM OLD.org_id THEN
        RAISE EXCEPTION 'an agent cannot move between organizations' USING ERRCODE = 'check_violation';
    END IF;
    IF NEW.owner_user_id IS DISTINCT FROM OLD.owner_user_id
       AND NEW.owner_user_id IS NOT NULL
       AND NOT EXISTS (SELECT 1 FROM org_members m
                        WHERE m.org_id = NEW.org_id AND m.user_id = NEW.owner_user_id) THEN
        RAISE EXCEPTION 'the new owner is not in this organization' USING ERRCODE = 'check_violation';
    END IF;
    RETURN NEW;
END;
$$;

-- The fill functions choose an organisation for a row written without one;
-- an org_id given by the writer always wins.
CREATE OR REPLACE FUNCTION world_fill_agent_org() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_suspended_at TIMESTAMPTZ;
    v_budget_paused_on DATE;
BEGIN
    IF NEW.org_id IS NULL THEN
        NEW.org_id := COALESCE(world_active_org(NEW.owner_user_id), world_only_org(), world_default_org());
    END IF;

    -- A new agent joins its organisation's pause rather than slipping past it.
    IF NEW.paused_reason IS NULL THEN
        SELECT o.suspended_at, o.budget_paused_on INTO v_suspended_at, v_budget_paused_on
          FROM orgs o WHERE o.id = NEW.org_id;
        IF v_suspended_at IS NOT NULL THEN
            NEW.paused_reason := 'Organization suspended';
        ELSIF v_budget_paused_on = (NOW() AT TIME ZONE 'UTC')::date THEN
            NEW.paused_reason := world_org_over_budget(NEW.org_id);
        END IF;
    END IF;
    RETURN NEW;
END;
$$;

CREATE OR REPLACE FUNCTION world_fill_channel_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.org_id IS NULL THEN
        NEW.org_id := COALESCE(world_active_org(NEW.created_by), world_only_org(), world_default_org());
    END IF;
    RETURN NEW;
END;
$$;

CREATE OR REPLACE FUNCTION world_fill_task_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.org_id IS NULL THEN
        NEW.org_id := COALESCE(
            (SELECT a.org_id FROM agent_profiles a WHERE a.id = NEW.assigned_agent_id),
            (SELECT t.org_id FROM agent_tasks t WHERE t.id = NEW.parent_task_id),
            world_active_org(NEW.user_id),
            world_only_org(),
            world_default_org());
    END IF;
    RETURN NEW;
END;
$$;

CREATE OR REPLACE FUNCTION world_fill_report_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.org_id IS NULL THEN
        NEW.org_id := COALESCE(
            (SELECT a.org_id FROM agent_profiles a WHERE a.id = NEW.author_agent_id),
            (SELECT t.org_id FROM agent_tasks t WHERE t.id = NEW.task_id),
            world_active_org(NEW.owner_user_id),
            world_only_org(),
            world_default_org());
    END IF;
    RETURN NEW;
END;
$$;

CREATE OR REPLACE FUNCTION world_fill_region_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.org_id IS NULL THEN
        NEW.org_id := COALESCE(
            (SELECT a.org_id FROM agent_profiles a WHERE a.id = NEW.created_by_agent),
            world_active_org(NEW.owner_user_id),
            world_only_org(),
            world_default_org());
    END IF;
    RETURN NEW;
END;
$$;

CREATE OR REPLACE FUNCTION world_fill_item_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.org_id IS NULL THEN
        NEW.org_id := COALESCE(
            (SELECT r.org_id FROM world_regions r WHERE r.id = NEW.region_id),
            (SELECT a.org_id FROM agent_profiles a WHERE a.id = NEW.created_by_agent),
            world_active_org(NEW.owner_user_id),
            world_only_org(),
            world_default_org());
    END IF;
    RETURN NEW;
END;
$$;

CREATE OR REPLACE FUNCTION world_fill_todo_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.org_id IS NULL THEN
        NEW.org_id := COALESCE(
            (SELECT a.org_id FROM agent_profiles a WHERE a.id = NEW.added_by_agent),
            world_active_org(NEW.owner_user_id),
            world_only_org(),
            world_default_org());
    END IF;
    RETURN NEW;
END;
$$;

CREATE OR REPLACE FUNCTION world_fill_kit_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.org_id IS NULL THEN
        NEW.org_id := COALESCE(world_active_org(NEW.created_by), world_only_org(), world_default_org());
    END IF;
    RETURN NEW;
END;
$$;

-- A person's own rule holds in every organisation when written without one, so only world rules are filled.
CREATE OR REPLACE FUNCTION world_fill_rule_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.user_id IS NULL AND NEW.org_id IS NULL THEN
        NEW.org_id := COALESCE(world_only_org(), world_default_org());
    END IF;
    RETURN NEW;
END;
$$;

-- Uploads take no default: an upload that matches no organisation stays without one.
CREATE OR REPLACE FUNCTION world_fill_upload_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.org_id IS NULL THEN
        NEW.org_id := COALESCE(world_active_org(NEW.uploaded_by), world_only_org());
    END IF;
    RETURN NEW;
END;
$$;

CREATE OR REPLACE FUNCTION world_fill_token_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.org_id IS NULL THEN
        NEW.org_id := COALESCE(world_active_org(NEW.user_id), world_only_org(), world_default_org());
    END IF;
    RETURN NEW;
END;
$$;

CREATE OR REPLACE FUNCTION world_fill_invite_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.org_id IS NULL THEN
        NEW.org_id := COALESCE(world_active_org(NEW.invited_by), world_only_org(), world_default_org());
    END IF;
    RETURN NEW;
END;
$$;

-- Events take no default: one that matches nothing keeps a NULL org_id and is routed to nobody.
-- Payload ids are read with world_safe_uuid so a malformed id finds nothing instead of failing the insert.
CREATE OR REPLACE FUNCTION world_fill_event_org() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    v_org UUID;
BEGIN
    IF NEW.org_id IS NOT NULL THEN
        RETURN NEW;
    END IF;

    IF NEW.agent_id IS NOT NULL THEN
        SELECT a.org_id INTO v_org FROM agent_profiles a WHERE a.id = NEW.agent_id;
    END IF;
    IF v_org IS NULL AND NEW.task_id IS NOT NULL THEN
        SELECT t.org_id INTO v_org FROM agent_tasks t WHERE t.id = NEW.task_id;
    END IF;
    IF v_org IS NULL AND NEW.session_id IS NOT NULL THEN
        SELECT a.org_id INTO v_org
          FROM agent_sessions s JOIN agent_profiles a ON a.id = s.agent_id
         WHERE s.id = NEW.session_id;
    END IF;
    IF v_org IS NULL AND NEW.run_id IS NOT NULL THEN
        SELECT a.org_id INTO v_org
          FROM session_runs r JOIN agent_profiles a ON a.id = r.agent_id
         WHERE r.id = NEW.run_id;
    END IF;
    IF v_org IS NULL AND NEW.payload ? 'channel_id' THEN
        SELECT c.org_id INTO v_org FROM channels c WHERE c.id = world_safe_uuid(NEW.payload->>'channel_id');
    END IF;
    IF v_org IS NULL AND NEW.payload ? 'report_id' THEN
        SELECT r.org_id INTO v_org FROM world_reports r WHERE r.id = world_safe_uuid(NEW.payload->>'report_id');
    END IF;
    IF v_org IS NULL AND NEW.payload ? 'region_id' THEN
        SELECT r.org_id INTO v_org FROM world_regions r WHERE r.id = world_safe_uuid(NEW.payload->>'region_id');
    END IF;
    IF v_org IS NULL AND NEW.payload ? 'item_id' THEN
        SELECT i.org_id INTO v_org FROM world_items i WHERE i.id = world_safe_uuid(NEW.payload->>'item_id');
    END IF;
    IF v_org IS NULL AND NEW.payload ? 'org_id' THEN
        SELECT o.id INTO v_org FROM orgs o WHERE o.id = world_safe_uuid(NEW.payload->>'org_id');
    END IF;
    IF v_org IS NULL THEN
        v_org := world_active_org(NEW.actor_user_id);
    END IF;
    IF v_org IS NULL THEN
        v_org := world_active_org(world_safe_uuid(NEW.payload->>'owner_user_id'));
    END IF;
    IF v_org IS NULL THEN
        v_org := world_only_org();
    END IF;

    NEW.org_id := v_org;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS world_agent_org ON agent_profiles;
CREATE TRIGGER world_agent_org
    BEFORE INSERT ON agent_profiles
    FOR EACH ROW EXECUTE FUNCTION world_fill_agent_org();

DROP TRIGGER IF EXISTS world_agent_org_fixed ON agent_profiles;
CREATE TRIGGER world_agent_org_fixed
    BEFORE UPDATE OF org_id, owner_user_id ON agent_profiles
    FOR EACH ROW EXECUTE FUNCTION world_keep_agent_org();

DROP TRIGGER IF EXISTS world_task_org ON agent_tasks;
CREATE TRIGGER world_task_org
    BEFORE INSERT ON agent_tasks
    FOR EACH ROW EXECUTE FUNCTION world_fill_task_org();

DROP TRIGGER IF EXISTS world_token_org ON api_tokens;
CREATE TRIGGER world_token_org
    BEFORE INSERT ON api_tokens
    FOR EACH ROW EXECUTE FUNCTION world_fill_token_org();

DROP TRIGGER IF EXISTS world_invite_org ON world_invites;
CREATE TRIGGER world_invite_org
    BEFORE INSERT ON world_invites
    FOR EACH ROW EXECUTE FUNCTION world_fill_invite_org();

-- An event's organisation may stay empty; an event without one is routed to nobody.
ALTER TABLE world_events ADD COLUMN IF NOT EXISTS org_id UUID REFERENCES orgs(id) ON DELETE CASCADE;
CREATE INDEX IF NOT EXISTS world_events_org_idx ON world_events (org_id, seq DESC);

DROP TRIGGER IF EXISTS world_event_org ON world_events;
CREATE TRIGGER world_event_org
    BEFORE INSERT ON world_events
    FOR EACH ROW EXECUTE FUNCTION world_fill_event_org();

ALTER TABLE channels
    ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org()
        REFERENCES orgs(id) ON DELETE CASCADE;
ALTER TABLE channels ALTER COLUMN org_id DROP DEFAULT;

CREATE INDEX IF NOT EXISTS channels_org_idx ON channels (org_id, kind, name);
-- Public channels and team channels each have their own names per organisation, ignoring case.
CREATE UNIQUE INDEX IF NOT EXISTS idx_channels_org_name ON channels (org_id, lower(name)) WHERE kind = 'channel';
CREATE UNIQUE INDEX IF NOT EXISTS idx_channels_org_team_name ON channels (org_id, lower(name)) WHERE kind = 'team';

DROP TRIGGER IF EXISTS world_channel_org ON channels;
CREATE TRIGGER world_channel_org
    BEFORE INSERT ON channels
    FOR EACH ROW EXECUTE FUNCTION world_fill_channel_org();

-- Every organisation starts with a channel for everyone.
INSERT INTO channels (name, topic, kind, org_id)
SELECT 'general', 'Everyone, people and agents', 'channel', o.id
  FROM orgs o
 WHERE NOT EXISTS (SELECT 1 FROM channels c
                    WHERE c.org_id = o.id AND c.kind = 'channel' AND lower(c.name) = 'general');

-- Kit, rules, to-dos, the map and reports belong to an organisation; rows that predate
-- organisations belong to the default one.
ALTER TABLE world_mcp_servers
    ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org() REFERENCES orgs(id) ON DELETE CASCADE;
ALTER TABLE world_mcp_servers ALTER COLUMN org_id DROP DEFAULT;
ALTER TABLE world_skills
    ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org() REFERENCES orgs(id) ON DELETE CASCADE;
ALTER TABLE world_skills ALTER COLUMN org_id DROP DEFAULT;

DROP TRIGGER IF EXISTS world_mcp_server_org ON world_mcp_servers;
CREATE TRIGGER world_mcp_server_org
    BEFORE INSERT ON world_mcp_servers
    FOR EACH ROW EXECUTE FUNCTION world_fill_kit_org();

DROP TRIGGER IF EXISTS world_skill_org ON world_skills;
CREATE TRIGGER world_skill_org
    BEFORE INSERT ON world_skills
    FOR EACH ROW EXECUTE FUNCTION world_fill_kit_org();

-- A person's own rule without an organisation holds in all of them.
ALTER TABLE world_rules ADD COLUMN IF NOT EXISTS org_id UUID REFERENCES orgs(id) ON DELETE CASCADE;
UPDATE world_rules SET org_id = world_default_org() WHERE user_id IS NULL AND org_id IS NULL;

DROP TRIGGER IF EXISTS world_rule_org ON world_rules;
CREATE TRIGGER world_rule_org
    BEFORE INSERT ON world_rules
    FOR EACH ROW EXECUTE FUNCTION world_fill_rule_org();

ALTER TABLE world_todos
    ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org() REFERENCES orgs(id) ON DELETE CASCADE;
ALTER TABLE world_todos ALTER COLUMN org_id DROP DEFAULT;
CREATE INDEX IF NOT EXISTS world_todos_org_idx ON world_todos (org_id, owner_user_id);

DROP TRIGGER IF EXISTS world_todo_org ON world_todos;
CREATE TRIGGER world_todo_org
    BEFORE INSERT ON world_todos
    FOR EACH ROW EXECUTE FUNCTION world_fill_todo_org();

ALTER TABLE world_items
    ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org() REFERENCES orgs(id) ON DELETE CASCADE;
ALTER TABLE world_items ALTER COLUMN org_id DROP DEFAULT;
CREATE INDEX IF NOT EXISTS world_items_org_idx ON world_items (org_id, kind, status);

DROP TRIGGER IF EXISTS world_item_org ON world_items;
CREATE TRIGGER world_item_org
    BEFORE INSERT ON world_items
    FOR EACH ROW EXECUTE FUNCTION world_fill_item_org();

ALTER TABLE world_regions
    ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org() REFERENCES orgs(id) ON DELETE CASCADE;
ALTER TABLE world_regions ALTER COLUMN org_id DROP DEFAULT;
CREATE INDEX IF NOT EXISTS world_regions_org_idx ON world_regions (org_id, status);

DROP TRIGGER IF EXISTS world_region_org ON world_regions;
CREATE TRIGGER world_region_org
    BEFORE INSERT ON world_regions
    FOR EACH ROW EXECUTE FUNCTION world_fill_region_org();

ALTER TABLE world_reports
    ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org() REFERENCES orgs(id) ON DELETE CASCADE;
ALTER TABLE world_reports ALTER COLUMN org_id DROP DEFAULT;
CREATE INDEX IF NOT EXISTS world_reports_org_idx ON world_reports (org_id, updated_at DESC);

DROP TRIGGER IF EXISTS world_report_org ON world_reports;
CREATE TRIGGER world_report_org
    BEFORE INSERT ON world_reports
    FOR EACH ROW EXECUTE FUNCTION world_fill_report_org();

-- Shared keys are shared within one organisation; the key of a grant names it too.
ALTER TABLE world_shared_environment
    ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org() REFERENCES orgs(id) ON DELETE CASCADE;
ALTER TABLE world_shared_environment ALTER COLUMN org_id DROP DEFAULT;
ALTER TABLE world_shared_environment_agents ADD COLUMN IF NOT EXISTS org_id UUID NOT NULL DEFAULT world_default_org();
ALTER TABLE world_shared_environment_agents ALTER COLUMN org_id DROP DEFAULT;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'world_shared_environment'::regclass
                      AND conname = 'world_shared_environment_pkey'
                      AND cardinality(conkey) = 2) THEN
        ALTER TABLE world_shared_environment_agents DROP CONSTRAINT IF EXISTS world_shared_environment_agents_key_fkey;
        ALTER TABLE world_shared_environment_agents DROP CONSTRAINT IF EXISTS world_shared_environment_agents_pkey;
        ALTER TABLE world_shared_environment DROP CONSTRAINT IF EXISTS world_shared_environment_pkey;
        ALTER TABLE world_shared_environment ADD CONSTRAINT world_shared_environment_pkey PRIMARY KEY (org_id, name);
        ALTER TABLE world_shared_environment_agents
            ADD CONSTRAINT world_shared_environment_agents_pkey PRIMARY KEY (org_id, name, agent_id);
        ALTER TABLE world_shared_environment_agents ADD CONSTRAINT world_shared_environment_agents_key_fkey
            FOREIGN KEY (org_id, name) REFERENCES world_shared_environment(org_id, name) ON DELETE CASCADE;
    END IF;
END;
$$;

-- A device may be shared with one organisation.
ALTER TABLE world_runners ADD COLUMN IF NOT EXISTS shared_org_id UUID REFERENCES orgs(id) ON DELETE SET NULL;

-- Deleting the organisation a device is shared with stops the sharing instead of widening it to
-- everyone; a person's own update of the column stays as written.
CREATE OR REPLACE FUNCTION world_runner_share_scope() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF pg_trigger_depth() > 1 AND NEW.shared AND OLD.shared_org_id IS NOT NULL AND NEW.shared_org_id IS NULL THEN
        NEW.shared := false;
        NEW.shared_by := NULL;
    END IF;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS world_runner_share_scope ON world_runners;
CREATE TRIGGER world_runner_share_scope
    BEFORE UPDATE OF shared_org_id ON world_runners
    FOR EACH ROW EXECUTE FUNCTION world_runner_share_scope();
