-- A note's title as a name. A plain insert (see chunks' insert_fts): the title row of a note
-- saved again is deleted first.
INSERT INTO titles_fts (rowid, text) VALUES (?, ?);
