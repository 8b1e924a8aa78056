-- A note's new source; its id is read from the connection (RETURNING would cost a statement
-- savepoint, which makes every full-text table flush).
INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (?, ?, ?, ?, ?);
