-- A kept chunk takes its window's new place; its text, full-text row and vector stay.
UPDATE chunks SET start = ?, length = ?, parent = ?, location = ? WHERE id = ?;
