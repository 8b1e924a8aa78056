-- A note's source already recorded: its size and time. What a reading of the text found (hash,
-- recipe, producer) and the kind are left alone.
UPDATE sources SET size = ?, modified_at = ? WHERE id = ?;
