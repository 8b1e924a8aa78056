-- Links of a vault that may reach a note: by its identifier, or by a name with its basename.
-- Parameters: identifier, vault, basename, vault.
SELECT s.path, l.position, l.scheme, l.value, l.role, COALESCE(l.type, ''), COALESCE(l.note, ''), COALESCE(l.label, '')
FROM links l JOIN notes n ON n.source_id = l.note_id JOIN sources s ON s.id = l.note_id
WHERE l.scheme = 'note' AND l.value = ? AND n.vault_id = ?
UNION
SELECT s.path, l.position, l.scheme, l.value, l.role, COALESCE(l.type, ''), COALESCE(l.note, ''), COALESCE(l.label, '')
FROM links l JOIN notes n ON n.source_id = l.note_id JOIN sources s ON s.id = l.note_id
WHERE l.scheme = 'name' AND l.value_base = ? AND n.vault_id = ?
ORDER BY 1, 2;
