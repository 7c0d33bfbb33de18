ALTER TABLE users
    ADD COLUMN IF NOT EXISTS slack_source TEXT NOT NULL DEFAULT 'both'
        CONSTRAINT users_slack_source_check CHECK (slack_source IN ('desktop', 'app', 'both'));
