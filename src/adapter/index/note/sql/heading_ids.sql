-- The headings of a note, whose full-text rows go before the headings do.
SELECT id FROM headings WHERE note_id = ?;
