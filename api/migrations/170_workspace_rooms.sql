-- A shared workspace has one room channel.
ALTER TABLE channels ADD COLUMN IF NOT EXISTS report_id UUID;
CREATE UNIQUE INDEX IF NOT EXISTS idx_channels_room_report ON channels (report_id) WHERE kind = 'room';

-- The room channel of a shared workspace goes with the workspace.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'channels_report_id_fkey'
                                                 AND conrelid = 'channels'::regclass) THEN
        ALTER TABLE channels ADD CONSTRAINT channels_report_id_fkey
            FOREIGN KEY (report_id) REFERENCES world_reports(id) ON DELETE CASCADE;
    END IF;
END;
$$;

ALTER TABLE world_reports ADD COLUMN IF NOT EXISTS channel_id UUID REFERENCES channels(id) ON DELETE SET NULL;
