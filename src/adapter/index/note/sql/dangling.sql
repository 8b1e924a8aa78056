-- Links by name that no note of the vault answers to, by path or by basename.
SELECT s.path, l.scheme, l.value, l.role, COALESCE(l.type, ''), COALESCE(l.note, ''), COALESCE(l.label, '')
FROM links l JOIN notes n ON n.source_id = l.note_id JOIN sources s ON s.id = l.note_id
WHERE n.vault_id = ?1 AND l.scheme = 'name'
  AND NOT EXISTS (SELECT 1 FROM sources t JOIN notes tn ON tn.source_id = t.id WHERE t.vault_id = ?1 AND t.path = l.value)
  AND NOT EXISTS (SELECT 1 FROM notes m WHERE m.vault_id = ?1 AND m.basename = l.value_base)
ORDER BY s.path, l.position;
