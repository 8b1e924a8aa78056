DELETE FROM chunks WHERE source_id = ?;
