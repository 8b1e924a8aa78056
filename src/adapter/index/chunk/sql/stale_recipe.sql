-- Sources of a kind cut under no recipe, or under one not among those given (a JSON array).
SELECT path FROM sources
WHERE vault_id = ?1 AND kind = ?2 AND (recipe IS NULL OR recipe NOT IN (SELECT value FROM json_each(?3)))
ORDER BY path LIMIT ?4;
