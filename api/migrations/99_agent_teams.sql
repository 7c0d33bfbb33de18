ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS team_id UUID;

-- A person's named group of agents and people, with a lead agent and a team channel.
CREATE TABLE IF NOT EXISTS agent_teams (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    owner_user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL CHECK (length(trim(name)) BETWEEN 1 AND 60),
    slug TEXT NOT NULL,
    purpose TEXT NOT NULL DEFAULT '' CHECK (length(purpose) <= 2000),
    rules TEXT NOT NULL DEFAULT '' CHECK (length(rules) <= 4000),
    lead_agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL,
    channel_id UUID REFERENCES channels(id) ON DELETE SET NULL,
    created_by_agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_agent_teams_owner_slug ON agent_teams (owner_user_id, slug);

-- An agent's or a person's id according to member_kind, so no single reference fits.
CREATE TABLE IF NOT EXISTS agent_team_members (
    team_id UUID NOT NULL REFERENCES agent_teams(id) ON DELETE CASCADE,
    member_kind TEXT NOT NULL CHECK (member_kind IN ('agent', 'user')),
    member_id UUID NOT NULL,
    added_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (team_id, member_kind, member_id)
);

CREATE INDEX IF NOT EXISTS idx_agent_team_members_member ON agent_team_members (member_kind, member_id);

-- Deleting a team leaves its quests in place.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'agent_tasks_team_id_fkey'
                                                 AND conrelid = 'agent_tasks'::regclass) THEN
        ALTER TABLE agent_tasks ADD CONSTRAINT agent_tasks_team_id_fkey
            FOREIGN KEY (team_id) REFERENCES agent_teams(id) ON DELETE SET NULL;
    END IF;
END;
$$;

CREATE OR REPLACE FUNCTION world_team_member_gone() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM agent_team_members WHERE member_kind = 'agent' AND member_id = OLD.id;
    RETURN OLD;
END;
$$;

DROP TRIGGER IF EXISTS agent_profiles_team_member_gone ON agent_profiles;
CREATE TRIGGER agent_profiles_team_member_gone
    AFTER DELETE ON agent_profiles
    FOR EACH ROW EXECUTE FUNCTION world_team_member_gone();

-- Posts a team quest's result into the team channel and tells the lead. The channel event it
-- appends is quiet and passes through here again, where its type ends it.
CREATE OR REPLACE FUNCTION world_team_feed() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    q RECORD;
    v_parent_status TEXT;
    v_who TEXT;
    v_status TEXT;
    v_summary TEXT;
    v_error TEXT;
    v_by TEXT;
    v_pr_url TEXT;
    v_auto_closed BOOLEAN;
    v_quest TEXT;
    v_line TEXT;
    v_message_id BIGINT;
    v_seq BIGINT;
    v_finisher UUID;
    v_lead_name TEXT;
BEGIN
    IF NEW.task_id IS NULL OR NEW.type NOT IN ('task.finished', 'task.merged', 'task.cancelled') THEN
        RETURN NULL;
    END IF;
    IF COALESCE(NEW.payload->>'quiet', '') = 'true' THEN
        RETURN NULL;
    END IF;

    SELECT t.id, t.title, t.assigned_agent_id, t.parent_task_id, p.title AS parent_title,
           tm.id AS team_id, tm.name AS team_name, tm.lead_agent_id, tm.channel_id, c.name AS channel_name
      INTO q
      FROM agent_tasks t
      JOIN agent_teams tm ON tm.id = t.team_id
      JOIN channels c ON c.id = tm.channel_id
      LEFT JOIN agent_tasks p ON p.id = t.parent_task_id
     WHERE t.id = NEW.task_id;
    IF NOT FOUND THEN
        RETURN NULL;
    END IF;
    IF q.parent_task_id IS NOT NULL THEN
        SELECT p.status INTO v_parent_status FROM agent_tasks p WHERE p.id = q.parent_task_id;
    END IF;

    v_who := COALESCE((SELECT a.name FROM agent_profiles a WHERE a.id = NEW.agent_id),
                      (SELECT a.name FROM agent_profiles a WHERE a.id = q.assigned_agent_id),
                      'Someone');
    v_status := COALESCE(NULLIF(NEW.payload->>'status', ''), 'done');
    v_summary := COALESCE(left(NEW.payload->'report'->>'summary', 400), '');
    v_error := COALESCE(NEW.payload->>'error', '');
    v_by := COALESCE(NEW.payload->>'by', '');
    v_pr_url := COALESCE(NEW.payload->>'pr_url', '');
    v_auto_closed := COALESCE(NEW.payload->>'auto_closed', '') = 'true';
    v_quest := 'quest:' || q.id::text;

    IF v_auto_closed THEN
        v_line := 'All ' || COALESCE(NEW.payload->>'parts', '') || ' parts of ' || v_quest
                  || ' are done, so the team quest closed itself.';
    ELSIF NEW.type = 'task.finished' AND v_error <> '' THEN
        v_line := v_who || ' could not finish ' || v_quest || E'\n' || left(v_error, 300);
    ELSIF NEW.type = 'task.finished' THEN
        v_line := v_who || ' finished ' || v_quest || ' (' || v_status || ')';
        IF v_summary <> '' THEN
            v_line := v_line || E'\n' || v_summary;
        END IF;
        IF v_pr_url <> '' THEN
            v_line := v_line || E'\n' || v_pr_url;
        END IF;
    ELSIF NEW.type = 'task.merged' THEN
        v_line := 'The pull request for ' || v_quest || ' merged.';
    ELSE
        v_line := v_quest || ' was cancelled';
        IF v_by <> '' THEN
            v_line := v_line || ' by ' || v_by;
        END IF;
        v_line := v_line || '.';
    END IF;

    INSERT INTO channel_messages (channel_id, author_kind, author_agent_id, body, meta)
    VALUES (q.channel_id, 'system', NEW.agent_id, v_line,
            jsonb_build_object('kind', 'team_feed', 'team_id', q.team_id, 'task_id', q.id, 'event', NEW.type))
    RETURNING id INTO v_message_id;

    INSERT INTO world_events (type, agent_id, task_id, payload)
    VALUES ('channel.message', NEW.agent_id, NEW.task_id,
            jsonb_build_object(
                'channel_id', q.channel_id,
                'channel', '#' || q.channel_name,
                'message_id', v_message_id,
                'author', v_who,
                'author_kind', 'system',
                'author_agent_id', NEW.agent_id,
                'body', v_line,
                'team_id', q.team_id,
                'quiet', true))
    RETURNING seq INTO v_seq;

    IF NEW.type NOT IN ('task.finished', 'task.cancelled') OR q.lead_agent_id IS NULL OR v_auto_closed
       OR v_parent_status = 'done' THEN
        RETURN NULL;
    END IF;
    -- The lead needs no word of its own work or of its own cancelling; a cancellation is news only
    -- for a part of a larger quest.
    IF NEW.type = 'task.cancelled' THEN
        SELECT a.name INTO v_lead_name FROM agent_profiles a WHERE a.id = q.lead_agent_id;
        IF (NEW.payload->>'by') IS NOT DISTINCT FROM v_lead_name OR q.parent_task_id IS NULL THEN
            RETURN NULL;
        END IF;
    ELSE
        v_finisher := COALESCE(NEW.agent_id, q.assigned_agent_id);
        IF v_finisher IS NOT DISTINCT FROM q.lead_agent_id THEN
            RETURN NULL;
        END IF;
    END IF;

    INSERT INTO agent_inbox (agent_id, kind, event_seq, payload)
    VALUES (q.lead_agent_id, 'team.update', v_seq,
            jsonb_build_object(
                'team_id', q.team_id,
                'team', q.team_name,
                'channel', q.channel_name,
                'channel_id', q.channel_id,
                'task_id', q.id,
                'title', q.title,
                'member', v_who,
                'status', CASE WHEN NEW.type = 'task.cancelled' THEN 'cancelled' ELSE v_status END,
                'error', NEW.payload->'error',
                'summary', v_summary,
                'pr_url', NEW.payload->'pr_url',
                'part_of', q.parent_task_id,
                'part_of_title', q.parent_title));
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_events_team_feed ON world_events;
CREATE TRIGGER world_events_team_feed
    AFTER INSERT ON world_events
    FOR EACH ROW EXECUTE FUNCTION world_team_feed();
