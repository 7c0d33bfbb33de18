-- Follow-ups that changed nothing are skipped when the latest work output is looked up.
ALTER TABLE session_runs ADD COLUMN IF NOT EXISTS unchanged_work BOOLEAN NOT NULL DEFAULT FALSE;
