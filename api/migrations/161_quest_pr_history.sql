ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS published_head TEXT;
ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS published_head_at TIMESTAMPTZ;
ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS past_prs JSONB NOT NULL DEFAULT '[]'
        CONSTRAINT agent_tasks_past_prs_array CHECK (jsonb_typeof(past_prs) = 'array');
ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS merged_pr_url TEXT;
