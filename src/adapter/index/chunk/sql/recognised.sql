-- Sources of a kind whose text a producer made.
SELECT path, text_from, hash FROM sources WHERE vault_id = ? AND kind = ? AND text_from IS NOT NULL ORDER BY path;
