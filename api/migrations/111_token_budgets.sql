ALTER TABLE agent_profiles
    ADD COLUMN IF NOT EXISTS daily_token_budget BIGINT
        CONSTRAINT agent_profiles_daily_token_budget_check
        CHECK (daily_token_budget IS NULL OR daily_token_budget > 0);

ALTER TABLE orgs
    ADD COLUMN IF NOT EXISTS daily_token_budget BIGINT
        CONSTRAINT orgs_daily_token_budget_check
        CHECK (daily_token_budget IS NULL OR daily_token_budget > 0);
