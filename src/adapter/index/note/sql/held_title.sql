-- The title a note had when it was saved last.
SELECT title FROM notes WHERE source_id = ?;
