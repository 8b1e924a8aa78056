-- The cascade removes the small windows still inside a removed large one.
DELETE FROM chunks WHERE id = ?;
