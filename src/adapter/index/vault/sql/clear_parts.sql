DELETE FROM parts_fts WHERE rowid IN (SELECT id FROM chunks WHERE vault_id = ?);
