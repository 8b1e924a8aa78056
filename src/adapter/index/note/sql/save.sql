-- Records a note's source, or updates the size and time of the one at its path. What a reading
-- of the text found (hash, recipe, producer) is left alone.
INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (?, ?, ?, ?, ?) ON CONFLICT (vault_id, path) DO UPDATE SET size = excluded.size, modified_at = excluded.modified_at RETURNING id;
