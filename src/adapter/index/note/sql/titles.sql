-- The palette: titles, then headings, each ranked against its own kind (a title score and a
-- heading score are never compared). A note contributes at most a few headings, so that a
-- crowded note does not push the notes ranked below it out of reach. Lower bm25 is better.
-- Matched runs are marked with the two marks, and only in the rows that are answered.
-- Parameters: open, close, expression, vault, limit (titles); open, close, expression, vault,
-- headings per note, limit (headings and the whole answer).
WITH
title_hits AS (
  SELECT n.source_id AS id, s.path AS path, n.title AS title, bm25(titles_fts) AS score
  FROM titles_fts
  JOIN notes n ON n.source_id = titles_fts.rowid
  JOIN sources s ON s.id = n.source_id
  WHERE titles_fts MATCH ?3 AND n.vault_id = ?4
  ORDER BY score, path
  LIMIT ?5
),
heading_scores AS MATERIALIZED (
  SELECT h.id AS id, h.note_id AS note, h.line AS line, bm25(headings_fts) AS score
  FROM headings_fts
  JOIN headings h ON h.id = headings_fts.rowid
  JOIN notes n ON n.source_id = h.note_id
  WHERE headings_fts MATCH ?8 AND n.vault_id = ?9
),
heading_hits AS (
  SELECT id, note, line, score FROM (
    SELECT id, note, line, score,
           row_number() OVER (PARTITION BY note ORDER BY score, line) AS place
    FROM heading_scores
  )
  WHERE place <= ?10
),
chosen AS (
  SELECT 0 AS kind, id, path, title, -1 AS line, score FROM title_hits
  UNION ALL
  SELECT 1, x.id, s.path, n.title, x.line, x.score
  FROM heading_hits x
  JOIN notes n ON n.source_id = x.note
  JOIN sources s ON s.id = x.note
  ORDER BY 1, score, path, line
  LIMIT ?11
)
SELECT kind, path, title, line,
       CASE kind
         WHEN 0 THEN (SELECT highlight(titles_fts, 0, ?1, ?2) FROM titles_fts
                      WHERE titles_fts MATCH ?3 AND titles_fts.rowid = chosen.id)
         ELSE (SELECT highlight(headings_fts, 0, ?6, ?7) FROM headings_fts
               WHERE headings_fts MATCH ?8 AND headings_fts.rowid = chosen.id)
       END
FROM chosen
ORDER BY kind, score, path, line;
