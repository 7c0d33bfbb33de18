-- Slack messages already taken in for a person; ts is the message's id within its channel.
CREATE TABLE IF NOT EXISTS slack_seen (
    user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    team_id TEXT NOT NULL,
    channel_id TEXT NOT NULL,
    ts TEXT NOT NULL,
    event_seq BIGINT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (user_id, team_id, channel_id, ts)
);

CREATE INDEX IF NOT EXISTS slack_seen_created_at ON slack_seen (created_at);
