-- The source of a window of the vault; no row for a window of another vault.
SELECT source_id FROM chunks WHERE id = ? AND vault_id = ?;
