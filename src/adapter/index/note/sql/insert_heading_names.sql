-- Every heading of the note, once all are stored and carry their numbers.
INSERT OR REPLACE INTO headings_fts (rowid, text) SELECT id, text FROM headings WHERE note_id = ?;
