-- The row of a vault, by its identifier.
SELECT id FROM vaults WHERE identifier = ?;
