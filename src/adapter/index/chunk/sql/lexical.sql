-- Windows by words: every window, large or small, of any vault, whose full-text row matches the
-- words (?1), with its score (bm25, lower is better), in no order. The caller ranks them and looks up
-- the windows best first (`enclosing`) until it has enough: joining every hit to its window
-- and source costs more than the search itself on common words.
SELECT rowid, bm25_sized(chunks_fts, 'chunks_fts', ?1) FROM chunks_fts WHERE chunks_fts MATCH ?1;
