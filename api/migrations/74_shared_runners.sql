-- Only the owner may offer a device to other people's agents.
ALTER TABLE world_runners ADD COLUMN IF NOT EXISTS shared BOOLEAN NOT NULL DEFAULT false;
ALTER TABLE world_runners ADD COLUMN IF NOT EXISTS shared_by UUID REFERENCES users(id) ON DELETE SET NULL;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'world_runners_shared_by_owner'
                                                 AND conrelid = 'world_runners'::regclass) THEN
        ALTER TABLE world_runners ADD CONSTRAINT world_runners_shared_by_owner
            CHECK (NOT shared OR shared_by = owner_user_id);
    END IF;
END;
$$;

CREATE INDEX IF NOT EXISTS idx_world_runners_shared_status ON world_runners (status) WHERE shared;
