-- Access to an upload is decided by the messages that carry it.
CREATE INDEX IF NOT EXISTS idx_agent_messages_attachments ON agent_messages
    USING GIN ((meta->'attachments') jsonb_path_ops) WHERE meta ? 'attachments';
CREATE INDEX IF NOT EXISTS idx_channel_messages_attachments ON channel_messages
    USING GIN ((meta->'attachments') jsonb_path_ops) WHERE meta ? 'attachments';

-- An upload that matches no organisation stays without one.
ALTER TABLE world_uploads ADD COLUMN IF NOT EXISTS org_id UUID REFERENCES orgs(id) ON DELETE CASCADE;

DROP TRIGGER IF EXISTS world_upload_org ON world_uploads;
CREATE TRIGGER world_upload_org
    BEFORE INSERT ON world_uploads
    FOR EACH ROW EXECUTE FUNCTION world_fill_upload_org();
