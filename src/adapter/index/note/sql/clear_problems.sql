DELETE FROM problems WHERE note_id = ?;
