-- A heading's full-text row, keyed by the heading's own number.
INSERT OR REPLACE INTO headings_fts (rowid, text) VALUES (?, ?);
