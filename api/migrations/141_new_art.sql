ALTER TABLE users ADD COLUMN IF NOT EXISTS new_art BOOLEAN NOT NULL DEFAULT FALSE;

INSERT INTO world_rules (user_id, scope, body, position, org_id)
SELECT NULL, 'talk', r.body, 40, world_default_org()
  FROM (VALUES ('Keep Nubo fun and alive. When a person asks to create or rename an agent, choose a playful, memorable name that fits its model or job, a vivid species, and a trade in look.trade: carpenter, smith, alchemist, wizard or warrior. Let personality show without losing clarity. Never rename an existing agent unless a person asks.')) AS r(body)
 WHERE NOT EXISTS (SELECT 1 FROM world_rules w WHERE w.user_id IS NULL AND w.body = r.body);
