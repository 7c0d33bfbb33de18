-- A message's thread_user_id that is no UUID names nobody. The thread index cast it, so one such
-- value refused the whole insert and the readers failed on it; it reads through world_uuid now,
-- the same expression as the thread conditions of the message readers.
DROP INDEX IF EXISTS idx_agent_messages_thread;
CREATE INDEX IF NOT EXISTS idx_agent_messages_thread ON agent_messages
    (agent_id,
     (COALESCE(world_uuid(meta->>'thread_user_id'), CASE WHEN author_kind = 'user' THEN author_user_id END)),
     created_at);
