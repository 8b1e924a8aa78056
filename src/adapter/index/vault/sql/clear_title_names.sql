DELETE FROM titles_fts WHERE rowid IN (SELECT source_id FROM notes WHERE vault_id = ?);
