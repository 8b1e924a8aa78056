-- The notes a name may mean: the path as written, the path with ".md" added, and every note
-- with the name's basename (without regard to case). Parameters: vault, name, full name,
-- basename.
SELECT s.path FROM sources s JOIN notes n ON n.source_id = s.id WHERE s.vault_id = ?1 AND s.path = ?2
UNION
SELECT s.path FROM sources s JOIN notes n ON n.source_id = s.id WHERE s.vault_id = ?1 AND s.path = ?3
UNION
SELECT s.path FROM notes n JOIN sources s ON s.id = n.source_id WHERE n.vault_id = ?1 AND n.basename = ?4
ORDER BY 1;
