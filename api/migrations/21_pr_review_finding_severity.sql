ALTER TABLE pr_review_findings
    ADD COLUMN IF NOT EXISTS severity TEXT NOT NULL DEFAULT 'medium' CHECK (severity IN ('high', 'medium', 'low'));
