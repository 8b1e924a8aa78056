DELETE FROM chunks_vec WHERE chunk_id = ?;
