ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS planner_agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL;
ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS implementer_agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL;
ALTER TABLE agent_tasks
    ADD COLUMN IF NOT EXISTS reviewer_agent_id UUID REFERENCES agent_profiles(id) ON DELETE SET NULL;
