DELETE FROM titles_fts WHERE rowid = ?;
