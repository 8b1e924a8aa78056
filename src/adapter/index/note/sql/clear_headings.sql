DELETE FROM headings WHERE note_id = ?;
