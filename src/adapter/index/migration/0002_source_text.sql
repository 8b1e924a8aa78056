-- Where a source's text was kept when it is not the file's own.
ALTER TABLE sources ADD COLUMN text_path TEXT;
CREATE INDEX sources_by_text ON sources (vault_id, kind) WHERE text_path IS NOT NULL;
