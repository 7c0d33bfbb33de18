-- The person the server acts as when sign-in is off; owner of the default organisation.
INSERT INTO users (id, name, email, world_role, instance_admin, active_org_id,
                   mention_wakes_main, academy_on, onboarding, onboarded_at, created_at)
VALUES ('00000000-0000-0000-0000-000000000000', NULL, NULL, 'admin', TRUE, world_default_org(),
        TRUE, FALSE, NULL, NULL, NULL)
ON CONFLICT (id) DO NOTHING;

INSERT INTO org_members (org_id, user_id, role)
SELECT world_default_org(), u.id, 'owner'
  FROM users u
 WHERE u.id = '00000000-0000-0000-0000-000000000000'
ON CONFLICT DO NOTHING;
