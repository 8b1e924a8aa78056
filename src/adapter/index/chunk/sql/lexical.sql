-- Windows whose text matches the words (?1), best first, each shown as the large window around
-- it with where the hit begins inside. Kinds (?3) are a JSON array; an empty one means all.
SELECT c.id, s.path, s.text_from, s.hash,
       coalesce(p.start, c.start), coalesce(p.length, c.length), coalesce(p.location, c.location, ''),
       CASE WHEN p.id IS NULL THEN 0 ELSE c.start - p.start END
FROM chunks_fts f
JOIN chunks c ON c.id = f.rowid
JOIN sources s ON s.id = c.source_id
LEFT JOIN chunks p ON p.id = c.parent
WHERE chunks_fts MATCH ?1 AND c.vault_id = ?2
  AND (json_array_length(?3) = 0 OR s.kind IN (SELECT value FROM json_each(?3)))
ORDER BY bm25(chunks_fts) LIMIT ?4;
