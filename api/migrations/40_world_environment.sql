-- A person's keys, sealed by the programs (AES-256-GCM, 12-byte nonce); the database never sees a
-- value in the clear.
CREATE TABLE IF NOT EXISTS world_environment (
    owner_user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    ciphertext BYTEA NOT NULL,
    nonce BYTEA NOT NULL CHECK (octet_length(nonce) = 12),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (owner_user_id, name)
);

-- Which of the owner's agents may use a key.
CREATE TABLE IF NOT EXISTS world_environment_agents (
    owner_user_id UUID NOT NULL,
    name TEXT NOT NULL,
    agent_id UUID NOT NULL REFERENCES agent_profiles(id) ON DELETE CASCADE,
    PRIMARY KEY (owner_user_id, name, agent_id),
    FOREIGN KEY (owner_user_id, name) REFERENCES world_environment(owner_user_id, name) ON DELETE CASCADE
);
