-- A source of one kind at a path; a repository for one kind cannot reach another's.
SELECT id FROM sources WHERE vault_id = ? AND kind = ? AND path = ?;
