-- The note an identifier names, in any vault. Two notes claiming one identifier (a copied
-- file) resolve the same way on every machine: first by vault identifier, then by path.
SELECT v.identifier, s.path FROM notes n JOIN sources s ON s.id = n.source_id JOIN vaults v ON v.id = n.vault_id WHERE n.identifier = ? ORDER BY v.identifier, s.path LIMIT 1;
