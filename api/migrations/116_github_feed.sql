ALTER TABLE users ADD COLUMN IF NOT EXISTS github_feed BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE users ADD COLUMN IF NOT EXISTS github_feed_primed_at TIMESTAMPTZ;
ALTER TABLE users ADD COLUMN IF NOT EXISTS github_feed_seen_at TIMESTAMPTZ;

-- GitHub notifications already taken in; a notification updated later is a new row.
CREATE TABLE IF NOT EXISTS github_seen (
    user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    notification_id TEXT NOT NULL,
    updated_at TIMESTAMPTZ NOT NULL,
    event_seq BIGINT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (user_id, notification_id, updated_at)
);

CREATE INDEX IF NOT EXISTS github_seen_created_at ON github_seen (user_id, created_at);
