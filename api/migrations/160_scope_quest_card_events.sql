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

-- The card event of a quest: one per quest and transaction, delivered to everyone who could see
-- the card before its first change in the transaction or after its last. `what` names the change
-- for readers of this code only; it is not stored.
CREATE OR REPLACE FUNCTION world_quest_changed(quest UUID, what TEXT, before_scope JSONB, attach_task BOOLEAN)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    t RECORD;
    v_scope JSONB;
    v_initial JSONB;
    v_found BOOLEAN;
BEGIN
    IF quest IS NULL THEN
        RETURN;
    END IF;
    SELECT q.id, q.org_id, q.assigned_agent_id, q.user_id, q.assignee_user_id, q.source INTO t
      FROM agent_tasks q WHERE q.id = quest;
    IF NOT FOUND THEN
        RETURN;
    END IF;
    v_scope := world_quest_card_scope(t.org_id, t.assigned_agent_id, t.user_id, t.assignee_user_id, t.source);

    SELECT true, e.quest_scope->'initial' INTO v_found, v_initial
      FROM world_events e
     WHERE e.quest_tx = txid_current() AND e.type = 'task.changed' AND e.payload->>'task_id' = quest::text
     ORDER BY e.seq
     LIMIT 1;
    IF v_found THEN
        IF v_initial IS NULL OR v_initial = 'null'::jsonb THEN
            v_initial := before_scope;
        END IF;
        UPDATE world_events e
           SET org_id = t.org_id,
               agent_id = t.assigned_agent_id,
               actor_user_id = NULL,
               payload = jsonb_build_object('task_id', quest, 'quiet', true),
               quest_scope = jsonb_build_object('initial', v_initial,
                                                'delivery', world_quest_scope_union(v_initial, v_scope)),
               task_id = CASE WHEN attach_task AND e.task_id IS NULL THEN quest ELSE e.task_id END
         WHERE e.quest_tx = txid_current() AND e.type = 'task.changed' AND e.payload->>'task_id' = quest::text;
        RETURN;
    END IF;

    INSERT INTO world_events (type, agent_id, task_id, org_id, payload, quest_scope, quest_tx)
    VALUES ('task.changed', t.assigned_agent_id, CASE WHEN attach_task THEN quest END, t.org_id,
            jsonb_build_object('task_id', quest, 'quiet', true),
            jsonb_build_object('initial', before_scope, 'delivery', world_quest_scope_union(before_scope, v_scope)),
            txid_current());
END;
$$;

CREATE OR REPLACE FUNCTION world_quest_changed(quest UUID, what TEXT, before_scope JSONB) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM world_quest_changed(quest, what, before_scope, true);
END;
$$;

-- For a change that does not alter who may see the card.
CREATE OR REPLACE FUNCTION world_quest_changed(quest UUID, what TEXT) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    t RECORD;
BEGIN
    SELECT q.org_id, q.assigned_agent_id, q.user_id, q.assignee_user_id, q.source INTO t
      FROM agent_tasks q WHERE q.id = quest;
    IF NOT FOUND THEN
        RETURN;
    END IF;
    PERFORM world_quest_changed(quest, what,
                                world_quest_card_scope(t.org_id, t.assigned_agent_id, t.user_id,
                                                       t.assignee_user_id, t.source));
END;
$$;

-- Only the fields a card shows count as a change. The scope of the old row lets people who lose
-- sight of the card still hear of the change.
CREATE OR REPLACE FUNCTION world_task_card_changed() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        PERFORM world_quest_changed(NEW.id, 'created', jsonb_build_object('audience', '[]'::jsonb));
        RETURN NULL;
    END IF;
    IF NEW.status IS NOT DISTINCT FROM OLD.status
       AND NEW.title IS NOT DISTINCT FROM OLD.title
       AND NEW.repo IS NOT DISTINCT FROM OLD.repo
       AND NEW.pr_url IS NOT DISTINCT FROM OLD.pr_url
       AND NEW.result_content IS NOT DISTINCT FROM OLD.result_content
       AND NEW.assigned_agent_id IS NOT DISTINCT FROM OLD.assigned_agent_id
       AND NEW.assignee_user_id IS NOT DISTINCT FROM OLD.assignee_user_id
       AND NEW.plan_first IS NOT DISTINCT FROM OLD.plan_first
       AND NEW.attempts IS NOT DISTINCT FROM OLD.attempts
       AND NEW.pace IS NOT DISTINCT FROM OLD.pace THEN
        RETURN NULL;
    END IF;
    PERFORM world_quest_changed(NEW.id,
                                CASE WHEN NEW.status IS DISTINCT FROM OLD.status THEN 'status' ELSE 'details' END,
                                world_quest_card_scope(OLD.org_id, OLD.assigned_agent_id, OLD.user_id,
                                                       OLD.assignee_user_id, OLD.source));
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_task_card_changed ON agent_tasks;
CREATE TRIGGER world_task_card_changed
    AFTER INSERT OR UPDATE ON agent_tasks
    FOR EACH ROW EXECUTE FUNCTION world_task_card_changed();

-- A card shows whether a plan awaits approval.
CREATE OR REPLACE FUNCTION world_quest_plan_changed() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.task_id IS NOT NULL
       AND COALESCE(OLD.plan_state = 'awaiting' AND OLD.status <> 'archived', false)
           IS DISTINCT FROM COALESCE(NEW.plan_state = 'awaiting' AND NEW.status <> 'archived', false) THEN
        PERFORM world_quest_changed(NEW.task_id, 'plan');
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_quest_plan_changed ON agent_sessions;
CREATE TRIGGER world_quest_plan_changed
    AFTER UPDATE OF plan_state, status ON agent_sessions
    FOR EACH ROW EXECUTE FUNCTION world_quest_plan_changed();

CREATE OR REPLACE FUNCTION world_quest_milestones_changed() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'DELETE' THEN
        PERFORM world_quest_changed(OLD.task_id, 'milestones');
        RETURN NULL;
    END IF;
    IF TG_OP = 'UPDATE'
       AND NEW.title IS NOT DISTINCT FROM OLD.title
       AND NEW.status IS NOT DISTINCT FROM OLD.status
       AND NEW.position IS NOT DISTINCT FROM OLD.position
       AND NEW.kind IS NOT DISTINCT FROM OLD.kind THEN
        RETURN NULL;
    END IF;
    PERFORM world_quest_changed(NEW.task_id, 'milestones');
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_quest_milestones_changed ON task_milestones;
CREATE TRIGGER world_quest_milestones_changed
    AFTER INSERT OR UPDATE OR DELETE ON task_milestones
    FOR EACH ROW EXECUTE FUNCTION world_quest_milestones_changed();

-- An agent that turns public or private, or changes hands, changes who sees its quests' cards.
CREATE OR REPLACE FUNCTION world_agent_quest_audience_changed() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    q RECORD;
BEGIN
    PERFORM 1 FROM agent_profiles a WHERE a.id = NEW.id FOR UPDATE;
    FOR q IN
        SELECT t.id, t.org_id, t.user_id, t.assignee_user_id, t.source
          FROM agent_tasks t
         WHERE t.assigned_agent_id = NEW.id AND t.org_id = NEW.org_id
    LOOP
        PERFORM world_quest_changed(q.id, 'details',
                                    world_quest_card_scope_for_subject(q.org_id, true, OLD.visibility = 'public',
                                                                       OLD.owner_user_id, q.user_id,
                                                                       q.assignee_user_id, q.source),
                                    false);
    END LOOP;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_agent_quest_audience_changed ON agent_profiles;
CREATE TRIGGER world_agent_quest_audience_changed
    AFTER UPDATE OF visibility, owner_user_id ON agent_profiles
    FOR EACH ROW WHEN ((OLD.visibility, OLD.owner_user_id) IS DISTINCT FROM (NEW.visibility, NEW.owner_user_id))
    EXECUTE FUNCTION world_agent_quest_audience_changed();

-- The deletion event of a quest, replacing this transaction's card event of it. The quest store
-- calls this itself, with a detail payload, just before it deletes a quest; the trigger's later
-- call then finds the event written and does nothing.
CREATE OR REPLACE FUNCTION world_emit_task_deleted(quest agent_tasks, detail JSONB) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    v_tx BIGINT := txid_current();
    v_task TEXT := quest.id::text;
    v_noted BIGINT;
    v_removed BIGINT;
    v_initial JSONB;
    v_current JSONB;
    v_detail JSONB;
    v_delivery JSONB;
    v_payload JSONB;
    v_scope JSONB;
BEGIN
    -- An organisation being deleted takes its events with it.
    IF quest.org_id IS NULL OR NOT EXISTS (SELECT 1 FROM orgs o WHERE o.id = quest.org_id) THEN
        RETURN;
    END IF;
    IF EXISTS (SELECT 1 FROM world_events e
                WHERE e.quest_tx = v_tx AND e.type = 'task.deleted' AND e.payload->>'task_id' = v_task) THEN
        RETURN;
    END IF;

    -- A deletion event the program appended earlier in this transaction is reused.
    SELECT e.seq INTO v_noted
      FROM world_events e
     WHERE e.type = 'task.deleted' AND e.payload->>'task_id' = v_task
       AND e.quest_tx IS NULL AND e.created_at = transaction_timestamp()
     ORDER BY e.seq DESC
     LIMIT 1;

    WITH removed AS (
        DELETE FROM world_events e
         WHERE e.type = 'task.changed' AND e.payload->>'task_id' = v_task
           AND (e.quest_tx = v_tx OR (e.quest_tx IS NULL AND e.created_at = transaction_timestamp()))
        RETURNING e.seq, e.quest_scope->'initial' AS initial
    )
    SELECT count(*),
           (array_agg(r.initial ORDER BY r.seq) FILTER (WHERE r.initial IS NOT NULL AND r.initial <> 'null'::jsonb))[1]
      INTO v_removed, v_initial
      FROM removed r;

    IF quest.user_id IS NULL OR NOT EXISTS (SELECT 1 FROM users u WHERE u.id = quest.user_id) THEN
        -- The quest goes with its creator: nothing of it is left for the creator to see.
        v_initial := world_quest_scope_without_viewer(COALESCE(v_initial, jsonb_build_object('audience', '[]'::jsonb)),
                                                      quest.user_id);
        v_current := world_quest_scope_without_viewer(
            world_quest_card_scope(quest.org_id, quest.assigned_agent_id, NULL, quest.assignee_user_id, quest.source),
            quest.user_id);
        v_delivery := world_quest_scope_union(v_initial, v_current);
        IF v_removed = 0 AND quest.assigned_agent_id IS NULL AND world_quest_scope_empty(v_delivery) THEN
            DELETE FROM world_events WHERE seq = v_noted;
            RETURN;
        END IF;
        v_payload := jsonb_build_object('task_id', quest.id, 'quiet', true);
        v_scope := jsonb_build_object('delivery', v_delivery);
        IF v_noted IS NOT NULL THEN
            UPDATE world_events
               SET agent_id = NULL, actor_user_id = NULL, org_id = quest.org_id, payload = v_payload,
                   quest_scope = v_scope, quest_tx = v_tx
             WHERE seq = v_noted;
        ELSE
            INSERT INTO world_events (type, org_id, payload, quest_scope, quest_tx)
            VALUES ('task.deleted', quest.org_id, v_payload, v_scope, v_tx);
        END IF;
        RETURN;
    END IF;

    v_detail := world_quest_card_scope(quest.org_id, quest.assigned_agent_id, quest.user_id,
                                       quest.assignee_user_id, quest.source);
    v_delivery := world_quest_scope_union(COALESCE(v_initial, v_detail), v_detail);
    v_scope := jsonb_build_object('creator_user_id', quest.user_id, 'delivery', v_delivery, 'detail', v_detail);
    IF v_noted IS NOT NULL THEN
        UPDATE world_events e
           SET agent_id = quest.assigned_agent_id, actor_user_id = NULL, org_id = quest.org_id,
               payload = COALESCE(detail, e.payload) || jsonb_build_object('task_id', quest.id),
               quest_scope = v_scope, quest_tx = v_tx
         WHERE e.seq = v_noted;
    ELSE
        INSERT INTO world_events (type, agent_id, org_id, payload, quest_scope, quest_tx)
        VALUES ('task.deleted', quest.assigned_agent_id, quest.org_id,
                COALESCE(detail, '{}'::jsonb) || jsonb_build_object('task_id', quest.id), v_scope, v_tx);
    END IF;
END;
$$;

CREATE OR REPLACE FUNCTION world_task_deleted() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM world_emit_task_deleted(OLD, NULL);
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_task_deleted ON agent_tasks;
CREATE TRIGGER world_task_deleted
    AFTER DELETE ON agent_tasks
    FOR EACH ROW EXECUTE FUNCTION world_task_deleted();
