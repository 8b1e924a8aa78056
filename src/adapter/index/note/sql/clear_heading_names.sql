-- Runs while the note's headings still exist: their ids are the rows to delete.
DELETE FROM headings_fts WHERE rowid IN (SELECT id FROM headings WHERE note_id = ?);
