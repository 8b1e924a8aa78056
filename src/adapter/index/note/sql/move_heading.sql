-- A heading that kept its words and level but not its line.
UPDATE headings SET line = ? WHERE id = ?;
