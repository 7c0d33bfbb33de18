-- A webhook proves its sender with a shared secret (sealed like keys), or by address alone.
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS secret_ciphertext BYTEA;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS secret_nonce BYTEA;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS secret_set_at TIMESTAMPTZ;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS secret_shown_at TIMESTAMPTZ;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS allowed_ips TEXT[] NOT NULL DEFAULT '{}';
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS auth_grace_until TIMESTAMPTZ;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS authed_at TIMESTAMPTZ;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS unauth_at TIMESTAMPTZ;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS grace_noted_at TIMESTAMPTZ;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS auth_failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS auth_failed_at TIMESTAMPTZ;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS auth_noted_at TIMESTAMPTZ;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS auth_mode TEXT NOT NULL DEFAULT 'secret';

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'agent_feeds_secret_pair'
                                                 AND conrelid = 'agent_feeds'::regclass) THEN
        ALTER TABLE agent_feeds ADD CONSTRAINT agent_feeds_secret_pair
            CHECK ((secret_ciphertext IS NULL) = (secret_nonce IS NULL));
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'agent_feeds_ip_ranges'
                                                 AND conrelid = 'agent_feeds'::regclass) THEN
        ALTER TABLE agent_feeds ADD CONSTRAINT agent_feeds_ip_ranges CHECK (cardinality(allowed_ips) <= 32);
    END IF;
    -- Checking by address alone needs ranges to check against.
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'agent_feeds_auth_mode'
                                                 AND conrelid = 'agent_feeds'::regclass) THEN
        ALTER TABLE agent_feeds ADD CONSTRAINT agent_feeds_auth_mode
            CHECK (auth_mode = 'secret'
                   OR (auth_mode = 'address' AND kind = 'webhook' AND cardinality(allowed_ips) > 0));
    END IF;
END;
$$;

-- Webhooks that worked without proof keep working for a week while their senders learn the secret.
UPDATE agent_feeds SET auth_grace_until = NOW() + INTERVAL '7 days'
 WHERE kind = 'webhook' AND secret_ciphertext IS NULL AND auth_grace_until IS NULL;
