-- The column names the producer of a source's text, not a stored file: keep what stands before
-- the first "/" of the old values.
ALTER TABLE sources RENAME COLUMN text_path TO text_from;
UPDATE sources SET text_from = substr(text_from, 1, instr(text_from, '/') - 1) WHERE text_from LIKE '%/%';
DROP INDEX sources_by_text;
CREATE INDEX sources_by_text ON sources (vault_id, kind) WHERE text_from IS NOT NULL;
