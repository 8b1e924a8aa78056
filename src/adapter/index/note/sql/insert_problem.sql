INSERT INTO problems (note_id, detail) VALUES (?, ?);
