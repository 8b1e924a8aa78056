-- Windows by words when the words are one phrase: the ?2 best rows of the whole full-text table
-- by their score, ranked inside the full-text table in one walk of the phrase's rows (see
-- bm25_best); NULL when the words are several phrases. No row when nothing matches.
SELECT bm25_best(chunks_fts, 'chunks_fts', ?1, ?2) FROM chunks_fts WHERE chunks_fts MATCH ?1 LIMIT 1;
