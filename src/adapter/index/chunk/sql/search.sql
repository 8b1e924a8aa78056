-- The coarse pass of a search by meaning: the k windows of the vault nearest by Hamming distance
-- of their bits. The vault is constrained inside the nearest-neighbour question.
SELECT chunk_id, distance FROM chunks_vec WHERE embedding MATCH vec_bit(?) AND vault_id = ? AND k = ? ORDER BY distance;
