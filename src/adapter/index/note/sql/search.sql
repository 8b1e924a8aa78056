-- Windows by words: every window, large or small, whose full-text row matches, with its score
-- (lower is better), in no order. The caller ranks them and asks each window's source only
-- until it has enough notes: joining every hit to its chunk costs more than the search itself
-- on common words.
SELECT rowid, rank FROM chunks_fts WHERE chunks_fts MATCH ?;
