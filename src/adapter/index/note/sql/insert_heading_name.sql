-- A heading's full-text row, keyed by the heading's own number (a new row: the names of a
-- note's old headings went with them).
INSERT INTO headings_fts (rowid, text) VALUES (?, ?);
