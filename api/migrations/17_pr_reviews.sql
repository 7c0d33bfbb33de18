ALTER TABLE repo_profiles ADD COLUMN IF NOT EXISTS review_prs BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE repo_profiles
    ADD COLUMN IF NOT EXISTS review_agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL;

-- One automatic review per pull-request head.
CREATE TABLE IF NOT EXISTS pr_reviews (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    repo TEXT NOT NULL,
    pr_number INTEGER NOT NULL,
    pr_url TEXT,
    head_sha TEXT NOT NULL,
    author TEXT,
    reviewer_agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL,
    status TEXT NOT NULL DEFAULT 'pending'
        CHECK (status IN ('pending', 'running', 'completed', 'failed', 'skipped')),
    comments_posted INTEGER NOT NULL DEFAULT 0,
    cost_usd DOUBLE PRECISION NOT NULL DEFAULT 0,
    error_message TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    completed_at TIMESTAMPTZ
);

-- A force-push is a new head and gets a review of its own.
CREATE UNIQUE INDEX IF NOT EXISTS idx_pr_reviews_dedupe ON pr_reviews (repo, head_sha);
CREATE INDEX IF NOT EXISTS idx_pr_reviews_repo_recent ON pr_reviews (repo, created_at DESC);
