ALTER TABLE agent_inbox ADD COLUMN IF NOT EXISTS retry_at TIMESTAMPTZ;

-- An item put back after a failed turn waits a minute per attempt, unless the writer chose its
-- own retry time.
CREATE OR REPLACE FUNCTION world_inbox_retry_delay() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.status = 'pending' AND OLD.status = 'processing'
       AND NEW.retry_at IS NOT DISTINCT FROM OLD.retry_at THEN
        NEW.retry_at := NOW() + make_interval(secs => 60 * GREATEST(NEW.attempts, 1));
    END IF;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS agent_inbox_retry_delay ON agent_inbox;
CREATE TRIGGER agent_inbox_retry_delay
    BEFORE UPDATE OF status ON agent_inbox
    FOR EACH ROW EXECUTE FUNCTION world_inbox_retry_delay();

-- A failed turn of a main session is not retried from the inbox any more; drop the ones waiting.
UPDATE agent_inbox i
   SET status = 'failed', error = 'dropped: main-session turn failure'
 WHERE i.status = 'pending'
   AND i.kind IN ('run.failed', 'run.timed_out')
   AND EXISTS (SELECT 1
                 FROM agent_sessions s
                WHERE s.role = 'main'
                  AND (s.id = world_safe_uuid(i.payload->>'session_id')
                       OR s.id = (SELECT e.session_id FROM world_events e WHERE e.seq = i.event_seq)));
