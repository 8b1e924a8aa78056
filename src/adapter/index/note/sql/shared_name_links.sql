-- Links by name whose basename more than one note of the vault has. Parameters: vault, vault.
SELECT s.path, l.scheme, l.value, l.role, COALESCE(l.type, ''), COALESCE(l.note, ''), COALESCE(l.label, '')
FROM links l JOIN notes n ON n.source_id = l.note_id JOIN sources s ON s.id = l.note_id
WHERE n.vault_id = ? AND l.scheme = 'name'
  AND (SELECT count(*) FROM notes m WHERE m.vault_id = ? AND m.basename = l.value_base) > 1
ORDER BY s.path, l.position;
