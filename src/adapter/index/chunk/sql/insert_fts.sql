INSERT OR REPLACE INTO chunks_fts (rowid, text) VALUES (?, ?);
