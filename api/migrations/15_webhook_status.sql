ALTER TABLE repo_profiles
    ADD COLUMN IF NOT EXISTS webhook_status TEXT NOT NULL DEFAULT 'not_registered'
        CHECK (webhook_status IN ('not_registered', 'registered', 'failed', 'unsupported'));
ALTER TABLE repo_profiles ADD COLUMN IF NOT EXISTS webhook_error TEXT;
ALTER TABLE repo_profiles ADD COLUMN IF NOT EXISTS webhook_url TEXT;
