-- Pages of a conversation list only top-level messages, newest first; without this index a page
-- under a busy thread walks past every newer reply first.
CREATE INDEX IF NOT EXISTS idx_agent_messages_top_level ON agent_messages (agent_id, created_at)
    WHERE reply_to IS NULL;
