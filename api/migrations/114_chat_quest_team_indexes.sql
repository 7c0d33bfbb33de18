CREATE INDEX IF NOT EXISTS idx_agent_tasks_team ON agent_tasks (team_id) WHERE team_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_agent_tasks_org_updated ON agent_tasks (org_id, updated_at DESC NULLS LAST);
CREATE INDEX IF NOT EXISTS idx_agent_messages_task ON agent_messages ((meta->>'task_id')) WHERE meta ? 'task_id';
