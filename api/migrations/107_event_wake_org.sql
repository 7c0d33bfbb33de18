-- Listeners wake on this at commit; the organisation lets them skip events of other organisations
-- without reading the row. json_build_object keeps the keys in this order.
CREATE OR REPLACE FUNCTION world_notify_event() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('world_events', json_build_object(
        'seq', NEW.seq,
        'type', NEW.type,
        'agent_id', NEW.agent_id,
        'task_id', NEW.task_id,
        'org_id', NEW.org_id)::text);
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_events_notify ON world_events;
CREATE TRIGGER world_events_notify
    AFTER INSERT ON world_events
    FOR EACH ROW EXECUTE FUNCTION world_notify_event();
