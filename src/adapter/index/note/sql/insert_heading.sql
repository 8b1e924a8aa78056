INSERT INTO headings (note_id, line, level, text) VALUES (?, ?, ?, ?);
