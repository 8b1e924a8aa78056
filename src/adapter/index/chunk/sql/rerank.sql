-- The stored vectors under a recipe (?2) of the candidates (?1, a JSON array of chunk ids) whose
-- source has one of the kinds (?3).
SELECT c.id, v.v
FROM json_each(?1) j
JOIN chunks c ON c.id = j.value
JOIN sources s ON s.id = c.source_id
JOIN vectors v ON v.fingerprint = unhex(c.hash) AND v.recipe = ?2
WHERE json_array_length(?3) = 0 OR s.kind IN (SELECT value FROM json_each(?3));
