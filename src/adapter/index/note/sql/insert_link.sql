INSERT INTO links (note_id, position, scheme, value, value_base, role, type, note, label) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);
