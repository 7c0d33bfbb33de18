-- Of several waiting ticks of one schedule only the newest needs to run.
UPDATE agent_inbox i
   SET status = 'done', done_at = NOW(), error = 'Skipped, a newer run of this schedule was already waiting'
 WHERE i.kind = 'tick'
   AND i.status = 'pending'
   AND EXISTS (SELECT 1 FROM agent_inbox n
                WHERE n.agent_id = i.agent_id
                  AND n.kind = 'tick'
                  AND n.status = 'pending'
                  AND n.payload->>'schedule_id' = i.payload->>'schedule_id'
                  AND n.id > i.id);

CREATE INDEX IF NOT EXISTS idx_agent_inbox_open_ticks ON agent_inbox (agent_id, (payload->>'schedule_id'))
    WHERE kind = 'tick' AND status IN ('pending', 'processing');
