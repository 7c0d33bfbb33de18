ALTER TABLE users ADD COLUMN IF NOT EXISTS instance_admin BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE users ADD COLUMN IF NOT EXISTS token_version INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN IF NOT EXISTS disabled_at TIMESTAMPTZ;
-- No backfill: people who predate the column keep NULL.
ALTER TABLE users ADD COLUMN IF NOT EXISTS created_at TIMESTAMPTZ DEFAULT NOW();
ALTER TABLE users ADD COLUMN IF NOT EXISTS disabled_reason TEXT;
ALTER TABLE users ADD COLUMN IF NOT EXISTS verify_required BOOLEAN NOT NULL DEFAULT FALSE;

-- Keyed by a digest of the link's token, never the token itself.
CREATE TABLE IF NOT EXISTS email_verifications (
    token_hash TEXT PRIMARY KEY,
    user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    email TEXT NOT NULL,
    expires_at TIMESTAMPTZ NOT NULL,
    used_at TIMESTAMPTZ,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS email_verifications_user_idx ON email_verifications (user_id, created_at DESC);

CREATE TABLE IF NOT EXISTS email_outbox (
    id BIGSERIAL PRIMARY KEY,
    kind TEXT NOT NULL,
    to_email TEXT NOT NULL,
    subject TEXT NOT NULL,
    body_text TEXT NOT NULL,
    body_html TEXT,
    org_id UUID REFERENCES orgs(id) ON DELETE CASCADE,
    status TEXT NOT NULL DEFAULT 'pending'
        CHECK (status IN ('pending', 'sending', 'sent', 'failed', 'skipped')),
    attempts INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    not_before TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    claimed_at TIMESTAMPTZ,
    sent_at TIMESTAMPTZ,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS email_outbox_pending_idx ON email_outbox (not_before) WHERE status = 'pending';
CREATE INDEX IF NOT EXISTS email_outbox_org_idx ON email_outbox (org_id, created_at DESC);

-- Wakes the mail sender at commit.
CREATE OR REPLACE FUNCTION world_email_outbox_notify() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('email_outbox', NEW.id::text);
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS email_outbox_notify ON email_outbox;
CREATE TRIGGER email_outbox_notify
    AFTER INSERT ON email_outbox
    FOR EACH ROW EXECUTE FUNCTION world_email_outbox_notify();

CREATE TABLE IF NOT EXISTS instance_audit (
    id BIGSERIAL PRIMARY KEY,
    actor_user_id UUID REFERENCES users(id) ON DELETE SET NULL,
    action TEXT NOT NULL,
    target TEXT,
    detail JSONB NOT NULL DEFAULT '{}'::jsonb,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS instance_audit_recent_idx ON instance_audit (id DESC);

-- subject holds the MD5 of the normalised subject, so addresses are never stored here.
CREATE TABLE IF NOT EXISTS world_rate_events (
    id BIGSERIAL PRIMARY KEY,
    action TEXT NOT NULL,
    subject TEXT NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS world_rate_events_lookup_idx ON world_rate_events (action, subject, created_at DESC);
CREATE INDEX IF NOT EXISTS world_rate_events_age_idx ON world_rate_events (created_at);

-- Takes one unit of a rate limit; a refused take records nothing.
CREATE OR REPLACE FUNCTION world_rate_take(
    p_action TEXT,
    p_subject TEXT,
    p_max INTEGER,
    p_window_secs INTEGER,
    p_day_max INTEGER DEFAULT NULL
) RETURNS BOOLEAN
LANGUAGE plpgsql AS $$
DECLARE
    v_hashed TEXT;
    v_taken BIGINT;
BEGIN
    IF p_subject IS NULL OR btrim(p_subject) = '' THEN
        RETURN TRUE;
    END IF;
    v_hashed := md5(lower(btrim(p_subject)));

    -- Concurrent takers of one action and subject queue, so two cannot both take the last unit.
    PERFORM pg_advisory_xact_lock(hashtext('world_rate'), hashtext(p_action || ':' || v_hashed));

    IF p_max IS NOT NULL AND p_max > 0 THEN
        SELECT count(*) INTO v_taken
          FROM world_rate_events e
         WHERE e.action = p_action AND e.subject = v_hashed
           AND e.created_at > NOW() - make_interval(secs => p_window_secs);
        IF v_taken >= p_max THEN
            RETURN FALSE;
        END IF;
    END IF;

    IF p_day_max IS NOT NULL AND p_day_max > 0 THEN
        SELECT count(*) INTO v_taken
          FROM world_rate_events e
         WHERE e.action = p_action AND e.subject = v_hashed
           AND e.created_at > NOW() - INTERVAL '1 day';
        IF v_taken >= p_day_max THEN
            RETURN FALSE;
        END IF;
    END IF;

    INSERT INTO world_rate_events (action, subject) VALUES (p_action, v_hashed);
    RETURN TRUE;
END;
$$;

ALTER TABLE world_invites
    ADD COLUMN IF NOT EXISTS max_uses INTEGER CHECK (max_uses IS NULL OR max_uses BETWEEN 1 AND 1000);
ALTER TABLE world_invites ADD COLUMN IF NOT EXISTS uses INTEGER NOT NULL DEFAULT 0;
ALTER TABLE world_invites ADD COLUMN IF NOT EXISTS expires_at TIMESTAMPTZ;
