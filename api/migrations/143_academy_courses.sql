-- A workspace may belong to one academy challenge.
ALTER TABLE world_reports ADD COLUMN IF NOT EXISTS challenge_id UUID REFERENCES world_items(id) ON DELETE SET NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_world_reports_challenge ON world_reports (challenge_id) WHERE challenge_id IS NOT NULL;

CREATE INDEX IF NOT EXISTS idx_world_items_owner_kind ON world_items (owner_user_id, kind, status)
    WHERE kind IN ('challenge', 'adventure');

-- An offer to make a personal challenge from a person's work; one open offer per person.
CREATE TABLE IF NOT EXISTS academy_offers (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL,
    task_id UUID REFERENCES agent_tasks(id) ON DELETE SET NULL,
    status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'ready', 'expired')),
    challenge_id UUID REFERENCES world_items(id) ON DELETE SET NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    ready_at TIMESTAMPTZ
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_academy_offers_one_open ON academy_offers (user_id) WHERE status = 'open';
CREATE INDEX IF NOT EXISTS idx_academy_offers_user ON academy_offers (user_id, created_at DESC);
