ALTER TABLE agent_tasks ADD COLUMN IF NOT EXISTS ci_feedback BOOLEAN NOT NULL DEFAULT FALSE;

-- One row per quest and head commit: the same failing checks are fed back only once.
CREATE TABLE IF NOT EXISTS quest_ci_feedback (
    task_id UUID NOT NULL REFERENCES agent_tasks(id) ON DELETE CASCADE,
    head_sha TEXT NOT NULL,
    run_id UUID,
    jobs JSONB NOT NULL DEFAULT '[]',
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (task_id, head_sha)
);
