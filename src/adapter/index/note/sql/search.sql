-- Windows by words: every window, large or small, whose full-text row matches, with its score
-- (bm25, lower is better), in no order. The caller ranks them and asks each window's source only
-- until it has enough notes: joining every hit to its chunk costs more than the search itself
-- on common words.
SELECT rowid, bm25_sized(chunks_fts, 'chunks_fts', ?1) FROM chunks_fts WHERE chunks_fts MATCH ?1;
