-- The stored vectors under a recipe (?2) of the candidates (?1, a JSON array of chunk ids).
SELECT c.id, v.v
FROM json_each(?1) j
JOIN chunks c ON c.id = j.value
JOIN vectors v ON v.fingerprint = unhex(c.hash) AND v.recipe = ?2;
