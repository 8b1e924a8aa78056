-- Records a source, or updates the one at its path. Hash, recipe and producer are one fact and
-- are always written together: a source recorded from a walk alone clears what an earlier
-- reading believed. The kind is written only when the row is new.
INSERT INTO sources (vault_id, path, kind, size, modified_at, hash, recipe, text_from) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (vault_id, path) DO UPDATE SET size = excluded.size, modified_at = excluded.modified_at, hash = excluded.hash, recipe = excluded.recipe, text_from = excluded.text_from RETURNING id;
