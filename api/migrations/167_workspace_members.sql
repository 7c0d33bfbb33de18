-- People given access to a report, typically a shared canvas workspace.
CREATE TABLE IF NOT EXISTS world_report_members (
    report_id UUID NOT NULL REFERENCES world_reports(id) ON DELETE CASCADE,
    user_id UUID NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    role TEXT NOT NULL DEFAULT 'edit' CHECK (role IN ('view', 'edit')),
    added_by UUID REFERENCES users(id) ON DELETE SET NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (report_id, user_id)
);

CREATE INDEX IF NOT EXISTS idx_world_report_members_user ON world_report_members (user_id, report_id);

-- Someone who leaves an organisation leaves its shared reports; those of other organisations stay.
CREATE OR REPLACE FUNCTION world_report_members_leave_org() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM world_report_members wm
     USING world_reports r
     WHERE wm.report_id = r.id AND wm.user_id = OLD.user_id AND r.org_id = OLD.org_id;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_report_members_leave_org ON org_members;
CREATE TRIGGER world_report_members_leave_org
    AFTER DELETE ON org_members
    FOR EACH ROW EXECUTE FUNCTION world_report_members_leave_org();
