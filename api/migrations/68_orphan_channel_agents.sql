-- Memberships have no reference to agents, so those of removed agents were left behind.
DELETE FROM channel_members m
 WHERE m.member_kind = 'agent'
   AND NOT EXISTS (SELECT 1 FROM agent_profiles a WHERE a.id = m.member_id);
