-- Readers order the queue by COALESCE(queue_at, created_at).
ALTER TABLE session_runs ADD COLUMN IF NOT EXISTS queue_at TIMESTAMPTZ;
