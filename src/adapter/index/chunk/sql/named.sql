-- Parts whose names match the words (?1), best first, each as the large window that opens it.
SELECT c.id, s.path, s.text_from, s.hash, c.start, c.length, coalesce(c.location, ''), 0
FROM parts_fts f
JOIN chunks c ON c.id = f.rowid
JOIN sources s ON s.id = c.source_id
WHERE parts_fts MATCH ?1 AND c.vault_id = ?2
  AND (json_array_length(?3) = 0 OR s.kind IN (SELECT value FROM json_each(?3)))
ORDER BY bm25(parts_fts) LIMIT ?4;
