-- Notes by words: every window of the vault, large or small, whose full-text row matches, with
-- its source and score (lower is better). The caller keeps each note's best window and ranks
-- the notes by it; grouping here would sort every hit through a temporary b-tree, which costs
-- more than the search itself on common words.
SELECT c.source_id, chunks_fts.rank FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid WHERE chunks_fts MATCH ? AND c.vault_id = ?;
