-- Who may see a quest card. A scope is {"audience_org": true} (the whole organisation) or
-- {"audience": [user ids, ascending]}, either one optionally with "audience_exclude". Ids are
-- sorted bytewise (COLLATE "C") so the program and the database agree on the order.
CREATE OR REPLACE FUNCTION world_quest_card_scope_for_subject(organization UUID, has_subject BOOLEAN,
                                                              subject_public BOOLEAN, subject_owner UUID,
                                                              creator UUID, assignee UUID, task_source TEXT)
RETURNS JSONB
LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_people TEXT[] := ARRAY[]::TEXT[];
BEGIN
    IF subject_public THEN
        RETURN jsonb_build_object('audience_org', true);
    END IF;

    IF creator IS NOT NULL AND EXISTS (SELECT 1 FROM users u WHERE u.id = creator) THEN
        v_people := v_people || creator::text;
    END IF;
    -- A person's quest without an agent is also theirs to see, unless it came from a chat.
    IF NOT has_subject AND COALESCE(task_source, '') <> 'chat' AND assignee IS NOT NULL
       AND EXISTS (SELECT 1 FROM users u WHERE u.id = assignee)
       AND EXISTS (SELECT 1 FROM org_members m
                    WHERE m.org_id = organization AND m.user_id = assignee
                      AND m.role IN ('owner', 'admin', 'member')) THEN
        v_people := v_people || assignee::text;
    END IF;
    IF subject_owner IS NOT NULL AND EXISTS (SELECT 1 FROM users u WHERE u.id = subject_owner) THEN
        v_people := v_people || subject_owner::text;
    END IF;

    RETURN jsonb_build_object('audience', COALESCE(
        (SELECT jsonb_agg(x.person ORDER BY x.person COLLATE "C")
           FROM (SELECT DISTINCT person FROM unnest(v_people) AS person) x),
        '[]'::jsonb));
END;
$$;

-- An agent of another organisation counts as neither public nor owned.
CREATE OR REPLACE FUNCTION world_quest_card_scope(organization UUID, subject UUID, creator UUID, assignee UUID,
                                                  task_source TEXT)
RETURNS JSONB
LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_public BOOLEAN;
    v_owner UUID;
BEGIN
    IF subject IS NOT NULL THEN
        SELECT a.visibility = 'public', a.owner_user_id INTO v_public, v_owner
          FROM agent_profiles a
         WHERE a.id = subject AND a.org_id = organization;
    END IF;
    RETURN world_quest_card_scope_for_subject(organization, subject IS NOT NULL, COALESCE(v_public, false),
                                              v_owner, creator, assignee, task_source);
END;
$$;

CREATE OR REPLACE FUNCTION world_quest_scope_union(first_scope JSONB, last_scope JSONB) RETURNS JSONB
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE
        WHEN COALESCE(first_scope->'audience_org' = 'true'::jsonb, false)
             OR COALESCE(last_scope->'audience_org' = 'true'::jsonb, false)
            THEN jsonb_build_object('audience_org', true)
        ELSE jsonb_build_object('audience', COALESCE(
            (SELECT jsonb_agg(u.person ORDER BY u.person COLLATE "C")
               FROM (SELECT jsonb_array_elements_text(first_scope->'audience') AS person
                      WHERE jsonb_typeof(first_scope->'audience') = 'array'
                     UNION
                     SELECT jsonb_array_elements_text(last_scope->'audience')
                      WHERE jsonb_typeof(last_scope->'audience') = 'array') u),
            '[]'::jsonb))
    END
$$;

CREATE OR REPLACE FUNCTION world_quest_scope_empty(scope JSONB) RETURNS BOOLEAN
LANGUAGE sql IMMUTABLE AS $$
    SELECT NOT COALESCE(scope->'audience_org' = 'true'::jsonb, false)
       AND CASE WHEN jsonb_typeof(scope->'audience') = 'array'
                THEN jsonb_array_length(scope->'audience') = 0
                ELSE true
           END
$$;

CREATE OR REPLACE FUNCTION world_quest_scope_without_viewer(scope JSONB, viewer UUID) RETURNS JSONB
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    v_result JSONB := scope;
    v_key TEXT;
BEGIN
    IF scope IS NULL THEN
        RETURN NULL;
    END IF;
    FOREACH v_key IN ARRAY ARRAY['audience', 'audience_exclude'] LOOP
        IF jsonb_typeof(scope->v_key) = 'array' THEN
            v_result := jsonb_set(v_result, ARRAY[v_key], COALESCE(
                (SELECT jsonb_agg(x.person ORDER BY x.person COLLATE "C")
                   FROM jsonb_array_elements_text(scope->v_key) AS x(person)
                  WHERE x.person IS DISTINCT FROM viewer::text),
                '[]'::jsonb));
        END IF;
    END LOOP;
    RETURN v_result;
END;
$$;

-- Whether a quest-card event reaches a person: in its delivery scope and not excluded.
CREATE OR REPLACE FUNCTION world_quest_event_scope_allows(event_scope JSONB, viewer UUID) RETURNS BOOLEAN
LANGUAGE sql IMMUTABLE AS $$
    SELECT viewer IS NOT NULL
       AND (COALESCE(event_scope->'delivery'->'audience_org' = 'true'::jsonb, false)
            OR COALESCE(jsonb_typeof(event_scope->'delivery'->'audience') = 'array'
                        AND event_scope->'delivery'->'audience' ? viewer::text, false))
       AND NOT COALESCE(jsonb_typeof(event_scope->'delivery'->'audience_exclude') = 'array'
                        AND event_scope->'delivery'->'audience_exclude' ? viewer::text, false)
$$;

CREATE OR REPLACE FUNCTION world_quest_event_scope_allows_in(event_scope JSONB, viewer UUID, organization UUID)
RETURNS BOOLEAN
LANGUAGE sql STABLE AS $$
    SELECT world_quest_event_scope_allows(event_scope, viewer)
       AND EXISTS (SELECT 1 FROM org_members m WHERE m.org_id = organization AND m.user_id = viewer)
$$;

-- The details of a deleted quest follow its own scope when the event carries one.
CREATE OR REPLACE FUNCTION world_quest_event_detail_allows(event_scope JSONB, viewer UUID) RETURNS BOOLEAN
LANGUAGE sql IMMUTABLE AS $$
    SELECT world_quest_event_scope_allows(
        CASE WHEN event_scope ? 'detail' THEN jsonb_build_object('delivery', event_scope->'detail')
             ELSE event_scope
        END,
        viewer)
$$;

CREATE OR REPLACE FUNCTION world_quest_event_detail_allows_in(event_scope JSONB, viewer UUID, organization UUID)
RETURNS BOOLEAN
LANGUAGE sql STABLE AS $$
    SELECT world_quest_event_detail_allows(event_scope, viewer)
       AND EXISTS (SELECT 1 FROM org_members m WHERE m.org_id = organization AND m.user_id = viewer)
$$;

-- Copies a new event into the inbox of every agent whose subscription takes it and who may see
-- it, one item per agent. A plain subscription wins over a watch.
CREATE OR REPLACE FUNCTION world_route_subscriptions() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    p JSONB := NEW.payload;
    v_keys TEXT[];
    v_subject_name TEXT;
    v_subject_owner UUID;
    v_subject_visibility TEXT;
    v_event_owner UUID;
    v_channel UUID;
    v_channel_public BOOLEAN := FALSE;
    v_deleted_scope JSONB;
    v_deleted_org UUID;
BEGIN
    IF COALESCE(p->>'quiet', '') = 'true' OR COALESCE(p->>'run_kind', '') = 'turn' OR NEW.org_id IS NULL THEN
        RETURN NEW;
    END IF;

    -- The subscription types that take this event: the type itself and, except for the two
    -- chattiest types, every prefix of it that ends in a dot.
    v_keys := ARRAY[NEW.type];
    IF NEW.type NOT IN ('agent.progress', 'run.activity') THEN
        v_keys := v_keys || ARRAY(SELECT left(NEW.type, i)
                                    FROM generate_series(1, length(NEW.type)) AS i
                                   WHERE substr(NEW.type, i, 1) = '.');
    END IF;

    IF NOT EXISTS (SELECT 1 FROM agent_subscriptions s
                    WHERE s.task_id IS NULL AND s.event_type = ANY (v_keys)
                      AND (NEW.type <> 'slack.watched' OR s.match <> '{}'::jsonb)) THEN
        RETURN NEW;
    END IF;

    IF NEW.agent_id IS NOT NULL THEN
        SELECT a.name, a.owner_user_id, a.visibility INTO v_subject_name, v_subject_owner, v_subject_visibility
          FROM agent_profiles a WHERE a.id = NEW.agent_id;
    END IF;

    -- Outside events belong to the person whose account brought them in, and to nobody else.
    IF starts_with(NEW.type, 'slack.') OR starts_with(NEW.type, 'github.') THEN
        v_event_owner := world_safe_uuid(p->>'owner_user_id');
        IF v_event_owner IS NULL THEN
            RETURN NEW;
        END IF;
    ELSIF p ? 'owner_user_id' THEN
        v_event_owner := world_safe_uuid(p->>'owner_user_id');
    END IF;

    IF starts_with(NEW.type, 'channel.') AND p ? 'channel_id' THEN
        v_channel := world_safe_uuid(p->>'channel_id');
        v_channel_public := EXISTS (SELECT 1 FROM channels c WHERE c.id = v_channel AND c.kind = 'channel');
    END IF;

    -- A deletion written before events carried their scope: judge by the quest as it still stands.
    IF NEW.type = 'task.deleted' AND NEW.quest_scope IS NULL AND NEW.task_id IS NOT NULL THEN
        SELECT t.org_id,
               jsonb_build_object('delivery',
                   world_quest_card_scope(t.org_id, t.assigned_agent_id, t.user_id, t.assignee_user_id, t.source))
          INTO v_deleted_org, v_deleted_scope
          FROM agent_tasks t WHERE t.id = NEW.task_id;
    END IF;

    INSERT INTO agent_inbox (agent_id, kind, event_seq, payload)
    SELECT DISTINCT ON (s.agent_id)
           s.agent_id, NEW.type, NEW.seq,
           p || jsonb_build_object('subject_agent_id', NEW.agent_id, 'subject_agent', v_subject_name,
                                   'subscribed', true)
             || CASE WHEN s.match <> '{}'::jsonb THEN jsonb_build_object('watch', s.match) ELSE '{}'::jsonb END
      FROM agent_subscriptions s
      JOIN agent_profiles a ON a.id = s.agent_id
     WHERE s.task_id IS NULL
       AND s.event_type = ANY (v_keys)
       AND (NEW.type <> 'slack.watched' OR s.match <> '{}'::jsonb)
       AND s.match <@ p
       AND (s.expires_at IS NULL OR s.expires_at > NOW())
       AND a.org_id = NEW.org_id
       AND a.id IS DISTINCT FROM NEW.agent_id
       AND CASE
           WHEN NEW.quest_scope IS NULL THEN
               NEW.agent_id IS NULL OR v_subject_owner IS NULL OR a.owner_user_id IS NULL
               OR a.owner_user_id = v_subject_owner
           ELSE
               world_quest_event_detail_allows_in(NEW.quest_scope, a.owner_user_id, NEW.org_id)
               AND (NEW.agent_id IS NULL
                    OR (v_subject_visibility = 'public'
                        AND (v_subject_owner IS NULL OR a.owner_user_id IS NULL
                             OR a.owner_user_id = v_subject_owner))
                    OR (v_subject_visibility = 'private' AND a.owner_user_id = v_subject_owner))
           END
       AND (v_deleted_scope IS NULL
            OR (v_deleted_org = NEW.org_id
                AND world_quest_event_scope_allows_in(v_deleted_scope, a.owner_user_id, NEW.org_id)))
       AND (v_event_owner IS NULL OR a.owner_user_id = v_event_owner)
       AND (v_channel IS NULL OR v_channel_public
            OR EXISTS (SELECT 1 FROM channel_members cm
                        WHERE cm.channel_id = v_channel AND cm.member_kind = 'agent' AND cm.member_id = a.id))
     ORDER BY s.agent_id, (s.match = '{}'::jsonb) DESC;

    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS world_events_route ON world_events;
CREATE TRIGGER world_events_route
    AFTER INSERT ON world_events
    FOR EACH ROW EXECUTE FUNCTION world_route_subscriptions();
