INSERT OR REPLACE INTO titles_fts (rowid, text) VALUES (?, ?);
