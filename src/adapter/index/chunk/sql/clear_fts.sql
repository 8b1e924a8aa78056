DELETE FROM chunks_fts WHERE rowid IN (SELECT id FROM chunks WHERE source_id = ?);
