-- A person's bell: items raised from the event log, at most one per person and event.
CREATE TABLE IF NOT EXISTS world_notifications (
    id BIGSERIAL PRIMARY KEY,
    user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    org_id UUID REFERENCES orgs(id) ON DELETE CASCADE,
    event_seq BIGINT NOT NULL REFERENCES world_events(seq) ON DELETE CASCADE,
    agent_id UUID REFERENCES agent_profiles(id) ON DELETE CASCADE,
    kind TEXT NOT NULL
        CONSTRAINT world_notifications_kind_check
        CHECK (kind IN ('ask', 'message', 'mention', 'reminder', 'quest', 'alert', 'share')),
    ref TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    cleared_at TIMESTAMPTZ,
    UNIQUE (user_id, event_seq)
);

CREATE INDEX IF NOT EXISTS idx_world_notifications_open ON world_notifications (user_id, org_id, id DESC)
    WHERE cleared_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_world_notifications_cleared ON world_notifications (user_id, org_id, cleared_at DESC)
    WHERE cleared_at IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_world_notifications_open_ref ON world_notifications (kind, ref)
    WHERE cleared_at IS NULL;

CREATE OR REPLACE FUNCTION world_bell_owner(agent UUID) RETURNS UUID
LANGUAGE sql STABLE AS $$
    SELECT a.owner_user_id FROM agent_profiles a WHERE a.id = agent
$$;

-- A person who does not exist (any more) gets nothing.
CREATE OR REPLACE FUNCTION world_bell_add(person UUID, ev world_events, item_kind TEXT, item_ref TEXT)
RETURNS VOID
LANGUAGE plpgsql AS $$
BEGIN
    IF person IS NULL OR NOT EXISTS (SELECT 1 FROM users u WHERE u.id = person) THEN
        RETURN;
    END IF;
    INSERT INTO world_notifications (user_id, org_id, event_seq, agent_id, kind, ref)
    VALUES (person, ev.org_id, ev.seq, ev.agent_id, item_kind, item_ref)
    ON CONFLICT (user_id, event_seq) DO NOTHING;
END;
$$;

-- Raises the bell items of one event. Each type has one rule; a rule whose condition fails adds
-- nothing.
CREATE OR REPLACE FUNCTION world_bell_route() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    p JSONB := NEW.payload;
    v_person TEXT;
BEGIN
    IF COALESCE(p->>'quiet', '') = 'true' THEN
        RETURN NULL;
    END IF;

    IF NEW.type IN ('message.created', 'channel.message', 'report.shared', 'todo.nudge', 'timer.done',
                    'runner.disk_low') THEN
        -- These name people in the payload. One that is not a UUID ends the bell's work on this
        -- event and undoes the items already added for it; the event itself is stored all the same.
        BEGIN
            IF NEW.type = 'message.created' THEN
                IF NEW.agent_id IS NOT NULL AND p->>'author_kind' = 'agent'
                   AND COALESCE(p->>'author_agent_id', '') = '' AND COALESCE(p->>'ask', '') <> 'true' THEN
                    PERFORM world_bell_add(
                        COALESCE(NULLIF(p->>'thread_user_id', '')::uuid, world_bell_owner(NEW.agent_id)),
                        NEW, 'message', NEW.agent_id::text);
                END IF;
            ELSIF NEW.type = 'channel.message' THEN
                IF jsonb_typeof(p->'mentions_users') = 'array' THEN
                    FOR v_person IN SELECT jsonb_array_elements_text(p->'mentions_users') LOOP
                        IF v_person IS DISTINCT FROM NEW.actor_user_id::text THEN
                            PERFORM world_bell_add(v_person::uuid, NEW, 'mention', p->>'channel_id');
                        END IF;
                    END LOOP;
                END IF;
            ELSIF NEW.type = 'report.shared' THEN
                PERFORM world_bell_add(NULLIF(p->>'user_id', '')::uuid, NEW, 'share', p->>'report_id');
            ELSIF NEW.type = 'todo.nudge' THEN
                PERFORM world_bell_add(NULLIF(p->>'owner_user_id', '')::uuid, NEW, 'reminder', p->>'todo_id');
            ELSIF NEW.type = 'timer.done' THEN
                -- A timer that hands work to an agent is the agent's business.
                IF NEW.agent_id IS NULL OR COALESCE(p->>'then', '') = '' THEN
                    PERFORM world_bell_add(NULLIF(p->>'owner_user_id', '')::uuid, NEW, 'reminder', NULL);
                END IF;
            ELSE
                PERFORM world_bell_add(NULLIF(p->>'owner_user_id', '')::uuid, NEW, 'alert', p->>'runner_id');
            END IF;
        EXCEPTION WHEN invalid_text_representation THEN
            NULL;
        END;
    ELSIF NEW.type = 'attention.requested' THEN
        IF NOT (p ? 'thread_user_id') AND NEW.agent_id IS NOT NULL THEN
            PERFORM world_bell_add(world_bell_owner(NEW.agent_id), NEW, 'ask', p->>'message_id');
        END IF;
    ELSIF NEW.type = 'task.finished' THEN
        IF NEW.agent_id IS NOT NULL AND COALESCE(p->>'error', '') <> '' THEN
            PERFORM world_bell_add(world_bell_owner(NEW.agent_id), NEW, 'quest', NEW.task_id::text);
        END IF;
    ELSIF NEW.type = 'action.ran' THEN
        IF NEW.agent_id IS NOT NULL THEN
            PERFORM world_bell_add(world_bell_owner(NEW.agent_id), NEW, 'quest', NEW.task_id::text);
        END IF;
    ELSIF NEW.type IN ('action.skipped', 'action.failed') THEN
        IF NEW.agent_id IS NOT NULL THEN
            PERFORM world_bell_add(world_bell_owner(NEW.agent_id), NEW, 'alert', NEW.task_id::text);
        END IF;
    ELSIF NEW.type = 'org.budget' THEN
        IF p->>'paused' = 'true' THEN
            PERFORM world_bell_add(m.user_id, NEW, 'alert', NULL)
               FROM org_members m
              WHERE m.org_id = NEW.org_id AND m.role IN ('owner', 'admin');
        END IF;
    ELSIF NEW.agent_id IS NOT NULL
          AND ((NEW.type = 'agent.budget' AND p->>'paused' = 'true')
               OR (NEW.type = 'agent.status' AND p->>'status' = 'error')) THEN
        PERFORM world_bell_add(world_bell_owner(NEW.agent_id), NEW, 'alert', NULL);
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_bell_route ON world_events;
CREATE TRIGGER world_bell_route
    AFTER INSERT ON world_events
    FOR EACH ROW EXECUTE FUNCTION world_bell_route();

-- An answer clears the question's bell items, whoever's bell they are in.
CREATE OR REPLACE FUNCTION world_bell_answered() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE world_notifications n
       SET cleared_at = NOW()
     WHERE n.cleared_at IS NULL AND n.kind = 'ask' AND n.ref = NEW.meta->>'answers';
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_bell_answered ON agent_messages;
CREATE TRIGGER world_bell_answered
    AFTER INSERT ON agent_messages
    FOR EACH ROW WHEN (NEW.meta ? 'answers')
    EXECUTE FUNCTION world_bell_answered();

-- Questions of the last two weeks that are still unanswered ring the owner's bell from the start.
INSERT INTO world_notifications (user_id, org_id, event_seq, agent_id, kind, ref, created_at)
SELECT a.owner_user_id, e.org_id, e.seq, e.agent_id, 'ask', e.payload->>'message_id', e.created_at
  FROM world_events e
  JOIN agent_profiles a ON a.id = e.agent_id
 WHERE e.type = 'attention.requested'
   AND e.created_at > NOW() - INTERVAL '14 days'
   AND NOT (e.payload ? 'thread_user_id')
   AND COALESCE(e.payload->>'quiet', '') <> 'true'
   AND a.owner_user_id IS NOT NULL
   AND NOT EXISTS (SELECT 1 FROM agent_messages m
                    WHERE m.agent_id = e.agent_id AND m.meta->>'answers' = e.payload->>'message_id')
ON CONFLICT (user_id, event_seq) DO NOTHING;
