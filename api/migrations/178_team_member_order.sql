-- Members added together (a new team's lead and agents) keep the order they were added in:
-- the transaction's one NOW() would tie them and leave their order to chance.
ALTER TABLE agent_team_members ALTER COLUMN added_at SET DEFAULT clock_timestamp();
