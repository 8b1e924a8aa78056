-- A new chunk's full-text row. A plain insert: a chunk's row goes with the chunk (every delete of
-- chunks deletes their rows first), and the delete that OR REPLACE would do first makes the
-- table flush the terms it holds in memory, one small segment per window.
INSERT INTO chunks_fts (rowid, text) VALUES (?, ?);
