-- A chunk (?1) of the vault (?2) with its source and the large window around it, shaped as a hit
-- by words; no row when its source is none of the kinds (?3, a JSON array; an empty one means
-- all).
SELECT c.id, s.path, s.text_from, s.hash,
       coalesce(p.start, c.start), coalesce(p.length, c.length), coalesce(p.location, c.location, ''),
       CASE WHEN p.id IS NULL THEN 0 ELSE c.start - p.start END
FROM chunks c
JOIN sources s ON s.id = c.source_id
LEFT JOIN chunks p ON p.id = c.parent
WHERE c.id = ?1 AND c.vault_id = ?2
  AND (json_array_length(?3) = 0 OR s.kind IN (SELECT value FROM json_each(?3)));
