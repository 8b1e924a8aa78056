-- The headings a note had when it was saved last, in the order of their lines.
SELECT id, line, level, text FROM headings WHERE note_id = ? ORDER BY line;
