DELETE FROM headings_fts WHERE rowid = ?;
