INSERT INTO chunks (source_id) VALUES (?) RETURNING id;
