-- A quest-card event carries who may receive and see it, and the transaction that wrote it, so
-- later writes of the same transaction can find and merge it.
ALTER TABLE world_events ADD COLUMN IF NOT EXISTS quest_scope JSONB;
ALTER TABLE world_events ADD COLUMN IF NOT EXISTS quest_tx BIGINT;
-- The quest an event concerns, kept even after the quest is gone (no reference on purpose).
ALTER TABLE world_events ADD COLUMN IF NOT EXISTS related_task_id UUID;

CREATE INDEX IF NOT EXISTS idx_world_events_quest_card_tx ON world_events (type, (payload->>'task_id'), created_at)
    WHERE type IN ('task.changed', 'task.deleted');
CREATE INDEX IF NOT EXISTS idx_world_events_quest_card_txid ON world_events (quest_tx, type, (payload->>'task_id'))
    WHERE type IN ('task.changed', 'task.deleted');

-- The quest of an event: its own, else its run's, else its session's, else the payload's.
-- Payload ids are read with world_safe_uuid, so a malformed one finds nothing instead of failing.
CREATE OR REPLACE FUNCTION world_event_related_task_id(direct_task UUID, direct_run UUID, direct_session UUID,
                                                       event_payload JSONB)
RETURNS UUID
LANGUAGE sql STABLE AS $$
    WITH run AS (
        SELECT r.session_id, r.task_id
          FROM session_runs r
         WHERE r.id = COALESCE(direct_run, world_safe_uuid(event_payload->>'run_id'))
    ), session AS (
        SELECT s.task_id
          FROM agent_sessions s
         WHERE s.id = COALESCE(direct_session, (SELECT run.session_id FROM run),
                               world_safe_uuid(event_payload->>'session_id'))
    )
    SELECT COALESCE(direct_task,
                    (SELECT run.task_id FROM run),
                    (SELECT session.task_id FROM session),
                    world_safe_uuid(event_payload->>'task_id'))
$$;

-- A related quest once found is never replaced.
CREATE OR REPLACE FUNCTION world_store_event_related_task() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.related_task_id IS NULL THEN
        NEW.related_task_id := NEW.task_id;
    END IF;
    IF NEW.related_task_id IS NULL AND TG_OP = 'UPDATE' THEN
        NEW.related_task_id := OLD.task_id;
    END IF;
    IF NEW.related_task_id IS NULL THEN
        NEW.related_task_id := world_event_related_task_id(NULL, NEW.run_id, NEW.session_id, NEW.payload);
    END IF;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS world_store_event_related_task ON world_events;
CREATE TRIGGER world_store_event_related_task
    BEFORE INSERT OR UPDATE OF task_id, run_id, session_id, payload ON world_events
    FOR EACH ROW EXECUTE FUNCTION world_store_event_related_task();
