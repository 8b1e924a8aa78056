INSERT INTO vectors (fingerprint, recipe, v) VALUES (?, ?, ?) ON CONFLICT (fingerprint, recipe) DO UPDATE SET v = excluded.v;
