-- The cascades remove the note, its headings, links and problems.
DELETE FROM sources WHERE id = ?;
