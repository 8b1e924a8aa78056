SELECT s.path, n.title, COALESCE(n.identifier, '') FROM sources s JOIN notes n ON n.source_id = s.id WHERE s.vault_id = ? AND s.path = ?;
