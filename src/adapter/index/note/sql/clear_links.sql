DELETE FROM links WHERE note_id = ?;
