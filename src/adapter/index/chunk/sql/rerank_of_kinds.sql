-- The same as `rerank`, of the candidates whose source has one of the kinds (?3, a JSON array).
SELECT c.id, v.v
FROM json_each(?1) j
JOIN chunks c ON c.id = j.value
JOIN sources s ON s.id = c.source_id
JOIN vectors v ON v.fingerprint = unhex(c.hash) AND v.recipe = ?2
WHERE s.kind IN (SELECT value FROM json_each(?3));
