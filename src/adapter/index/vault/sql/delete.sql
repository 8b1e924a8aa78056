-- The cascades remove the vault's sources and with them its notes, headings, links, problems
-- and chunks.
DELETE FROM vaults WHERE id = ?;
