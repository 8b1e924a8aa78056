-- Chunks no window claimed, a JSON array of ids, in one statement; the cascade removes the small
-- windows still inside a removed large one.
DELETE FROM chunks WHERE id IN (SELECT value FROM json_each(?));
