-- An 'allow' rule approves the pull-request actions of the repositories it names.
ALTER TABLE world_rules ADD COLUMN IF NOT EXISTS github_repos TEXT[] NOT NULL DEFAULT '{}';
ALTER TABLE world_rules
    ADD COLUMN IF NOT EXISTS model JSONB
        CONSTRAINT world_rules_model_check CHECK (model IS NULL OR jsonb_typeof(model) = 'object');
