-- What a source holds before it is cut again: each chunk with its text's hash, whether it is a
-- small window, and its place (a kept chunk whose place is unchanged is not written at all).
SELECT id, hash, parent IS NOT NULL, start, length, parent, location FROM chunks WHERE source_id = ?;
