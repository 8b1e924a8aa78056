-- A note by its source id; no row when the source is not a note.
SELECT s.path, n.title FROM notes n JOIN sources s ON s.id = n.source_id WHERE n.source_id = ?;
