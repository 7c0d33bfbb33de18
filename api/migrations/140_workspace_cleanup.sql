-- A requested clean-up waits here until the device takes it.
ALTER TABLE world_runners ADD COLUMN IF NOT EXISTS clean_workspaces_at TIMESTAMPTZ;
