-- A kept chunk that stays inside the same large window takes its window's new place.
UPDATE chunks SET start = ?, length = ?, location = ? WHERE id = ?;
