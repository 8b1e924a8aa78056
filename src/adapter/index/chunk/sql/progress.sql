-- The small windows of a vault, and of them those with a vector under the recipe.
SELECT count(*), count(v.fingerprint)
FROM chunks c LEFT JOIN vectors v ON v.fingerprint = unhex(c.hash) AND v.recipe = ?2
WHERE c.vault_id = ?1 AND c.parent IS NOT NULL;
