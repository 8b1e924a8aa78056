-- The coarse row takes its vault from the chunk, so the two cannot disagree; a chunk that is
-- gone gets none. vec_bit marks the blob as one bit per dimension.
INSERT INTO chunks_vec (chunk_id, vault_id, embedding) SELECT id, vault_id, vec_bit(?) FROM chunks WHERE id = ?;
