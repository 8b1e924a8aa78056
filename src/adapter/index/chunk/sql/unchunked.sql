-- Sources of a kind that hold no small window: never cut, or cleared when the file changed. A
-- source with only a large window owes its cut too, because a small window carries the vector.
SELECT s.path FROM sources s
WHERE s.vault_id = ?1 AND s.kind = ?2
  AND NOT EXISTS (SELECT 1 FROM chunks c WHERE c.source_id = s.id AND c.vault_id = s.vault_id AND c.parent IS NOT NULL)
ORDER BY s.path LIMIT ?3;
