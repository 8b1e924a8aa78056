-- The source id of the note at a path of a vault; no row when the path is no note.
SELECT n.source_id FROM sources s JOIN notes n ON n.source_id = s.id WHERE s.vault_id = ? AND s.path = ?;
