-- The next small windows of a vault after an id, in id order, whose text has no vector under the
-- recipe (a text embedded for another window is not asked for again).
SELECT c.id, s.path, s.text_from, s.hash, c.start, c.length, c.location, c.parent, c.hash
FROM chunks c
JOIN sources s ON s.id = c.source_id
WHERE c.vault_id = ?1 AND c.id > ?2 AND c.parent IS NOT NULL
  AND NOT EXISTS (SELECT 1 FROM vectors v WHERE v.fingerprint = unhex(c.hash) AND v.recipe = ?3)
ORDER BY c.id LIMIT ?4;
