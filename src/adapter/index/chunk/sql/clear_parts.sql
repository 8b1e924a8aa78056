-- The part names of a source's chunks; a kept chunk gets its names written again.
DELETE FROM parts_fts WHERE rowid IN (SELECT id FROM chunks WHERE source_id = ?);
