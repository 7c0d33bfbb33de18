-- The sealed value may be a reference into a password vault that only the owner's own Mac reads.
ALTER TABLE world_environment ADD COLUMN IF NOT EXISTS vault BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE world_environment_variants ADD COLUMN IF NOT EXISTS vault BOOLEAN NOT NULL DEFAULT FALSE;
