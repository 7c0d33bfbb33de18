CREATE TABLE IF NOT EXISTS quest_room_members (
    quest_id UUID NOT NULL REFERENCES agent_tasks(id) ON DELETE CASCADE,
    member_kind TEXT NOT NULL CHECK (member_kind IN ('agent', 'person', 'session')),
    -- An agent, person or session id by member_kind, so no single reference fits.
    member_id UUID NOT NULL,
    role TEXT NOT NULL DEFAULT 'guest' CHECK (role IN ('owner', 'lead', 'helper', 'guest')),
    added_by UUID,
    added_by_kind TEXT NOT NULL DEFAULT 'nubo' CHECK (added_by_kind IN ('agent', 'person', 'nubo')),
    added_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (quest_id, member_kind, member_id)
);

CREATE INDEX IF NOT EXISTS idx_quest_room_members_member ON quest_room_members (member_kind, member_id);
