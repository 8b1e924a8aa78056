-- The names of the parts a source divides into, keyed by the chunk that opens the part.
CREATE VIRTUAL TABLE parts_fts USING fts5(text, content='', contentless_delete=1);
-- Every source owes its cut again, which fills parts_fts. What the text was read from stays,
-- and a window whose text is unchanged keeps its row and its vector.
UPDATE sources SET recipe = NULL;
