INSERT INTO world_rules (user_id, scope, body, position)
SELECT NULL, 'all', r.body, 40
  FROM (VALUES ('Never use em dashes in text people read. Use a regular hyphen, comma or new sentence.')) AS r(body)
 WHERE NOT EXISTS (SELECT 1 FROM world_rules w WHERE w.user_id IS NULL AND w.body = r.body);
