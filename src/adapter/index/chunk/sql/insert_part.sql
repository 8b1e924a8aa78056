-- The names of the parts a window opens, one per line.
INSERT OR REPLACE INTO parts_fts (rowid, text) VALUES (?, ?);
