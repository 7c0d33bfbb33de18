-- A shared workspace has one room channel.
ALTER TABLE channels ADD COLUMN IF NOT EXISTS report_id UUID;
CREATE UNIQUE INDEX IF NOT EXISTS idx_channels_room_report ON channels (report_id) WHERE kind = 'room';
