-- The vectors of a text that no chunk anywhere holds any more (the hash is bound twice).
DELETE FROM vectors WHERE fingerprint = unhex(?) AND NOT EXISTS (SELECT 1 FROM chunks WHERE hash = ?);
