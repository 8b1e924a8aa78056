-- The links a note had when it was saved last, in the order they were written.
SELECT scheme, value, role, type, note, label FROM links WHERE note_id = ? ORDER BY position;
