ALTER TABLE users
    ADD COLUMN IF NOT EXISTS before_big_work TEXT NOT NULL DEFAULT 'ask_when_unclear'
        CHECK (before_big_work IN ('ask_when_unclear', 'just_build', 'always_show_plan'));
