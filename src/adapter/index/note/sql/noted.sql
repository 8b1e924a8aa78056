-- Problems met when the vault's notes were read, by path and then as stored.
SELECT s.path, p.detail FROM problems p JOIN notes n ON n.source_id = p.note_id JOIN sources s ON s.id = p.note_id WHERE n.vault_id = ? ORDER BY s.path, p.rowid;
