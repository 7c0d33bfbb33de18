ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS archived_at TIMESTAMPTZ;
ALTER TABLE agent_profiles ADD COLUMN IF NOT EXISTS archive_delete_at TIMESTAMPTZ;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'agent_profiles'::regclass
                      AND conname = 'agent_profiles_archive_delete_needs_archive') THEN
        ALTER TABLE agent_profiles ADD CONSTRAINT agent_profiles_archive_delete_needs_archive
            CHECK (archive_delete_at IS NULL OR archived_at IS NOT NULL);
    END IF;
END;
$$;

CREATE INDEX IF NOT EXISTS idx_agent_profiles_archive_delete ON agent_profiles (archive_delete_at)
    WHERE archive_delete_at IS NOT NULL;
