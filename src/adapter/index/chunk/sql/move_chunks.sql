-- Kept chunks that take a place in another large window, all in one statement: a JSON array of
-- [id, start, length, parent, location]. Their texts, full-text rows and vectors stay.
UPDATE chunks SET start = m.value ->> 1, length = m.value ->> 2, parent = m.value ->> 3,
  location = m.value ->> 4
FROM json_each(?) AS m
WHERE chunks.id = m.value ->> 0;
