-- What links may address a note by: its identifier and its basename.
SELECT n.source_id, COALESCE(n.identifier, ''), n.basename FROM sources s JOIN notes n ON n.source_id = s.id WHERE s.vault_id = ? AND s.path = ?;
