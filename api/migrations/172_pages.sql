-- Written pages may be HTML and may be shared by a public link; canvases may be neither.
ALTER TABLE world_reports ADD COLUMN IF NOT EXISTS format TEXT NOT NULL DEFAULT 'markdown';
ALTER TABLE world_reports ADD COLUMN IF NOT EXISTS share_token TEXT;
ALTER TABLE world_reports ADD COLUMN IF NOT EXISTS shared_at TIMESTAMPTZ;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'world_reports_format_check'
                                                 AND conrelid = 'world_reports'::regclass) THEN
        ALTER TABLE world_reports ADD CONSTRAINT world_reports_format_check
            CHECK (format IN ('markdown', 'html') AND (format = 'markdown' OR kind = 'doc'));
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'world_reports_share_doc_check'
                                                 AND conrelid = 'world_reports'::regclass) THEN
        ALTER TABLE world_reports ADD CONSTRAINT world_reports_share_doc_check CHECK (share_token IS NULL OR kind = 'doc');
    END IF;
END;
$$;

CREATE UNIQUE INDEX IF NOT EXISTS world_reports_share_token ON world_reports (share_token) WHERE share_token IS NOT NULL;
