-- The notes a name means by basename, without regard to case (the column's collation).
SELECT s.path FROM notes n JOIN sources s ON s.id = n.source_id WHERE n.vault_id = ? AND n.basename = ? ORDER BY s.path;
