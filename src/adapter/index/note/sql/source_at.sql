-- The source at a path of a vault, of any kind.
SELECT id FROM sources WHERE vault_id = ? AND path = ?;
