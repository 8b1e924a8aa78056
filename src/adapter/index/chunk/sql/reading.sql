-- What the index records of the source at a path: producer, content hash, size and time.
SELECT text_from, hash, size, modified_at FROM sources WHERE vault_id = ? AND path = ?;
