DELETE FROM chunks_vec WHERE vault_id = ?;
