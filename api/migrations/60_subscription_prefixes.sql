-- An agent follows event types; a type ending in "." follows every type that starts with it.
CREATE TABLE IF NOT EXISTS agent_subscriptions (
    agent_id UUID NOT NULL REFERENCES agent_profiles(id) ON DELETE CASCADE,
    event_type TEXT NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);
