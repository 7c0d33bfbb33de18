-- Work from a trusted person is not marked as a guest's.
CREATE TABLE IF NOT EXISTS world_trusted (
    owner_user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (owner_user_id, user_id),
    CHECK (owner_user_id <> user_id)
);
