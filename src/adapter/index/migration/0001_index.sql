-- The index: the vaults, every file read from them (sources), what only a note has (names,
-- headings, links, problems), the windows cut from every text (chunks) with their full-text
-- rows, the vectors bought from an embedding model and the coarse bit table over them.
-- Everything but `vectors` can be rebuilt by reading the files again.

-- A vault the index knows, by the identifier in its own config file.
CREATE TABLE vaults (
  id INTEGER PRIMARY KEY,
  identifier TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  path TEXT NOT NULL
);

-- A file the index has read. size and modified_at let a scan skip an unchanged file. hash and
-- recipe say what the text was read from and how, and are written together.
CREATE TABLE sources (
  id INTEGER PRIMARY KEY,
  vault_id INTEGER NOT NULL REFERENCES vaults (id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  kind TEXT NOT NULL,
  size INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  hash TEXT,
  recipe TEXT,
  UNIQUE (vault_id, path)
);
-- The target of the composite foreign keys below.
CREATE UNIQUE INDEX sources_by_vault ON sources (id, vault_id);
-- Whether a file has changed, without reading it.
CREATE INDEX sources_by_fingerprint ON sources (vault_id, kind, path, size, modified_at);

-- What only a note has. A note's row number is its source's, and a note cannot claim a vault
-- its source does not belong to.
CREATE TABLE notes (
  source_id INTEGER PRIMARY KEY,
  vault_id INTEGER NOT NULL,
  basename TEXT NOT NULL COLLATE NOCASE,
  title TEXT NOT NULL,
  identifier TEXT,
  frontmatter TEXT,
  frontmatter_error TEXT,
  FOREIGN KEY (source_id, vault_id) REFERENCES sources (id, vault_id) ON DELETE CASCADE
);
CREATE INDEX notes_by_basename ON notes (vault_id, basename);
CREATE INDEX notes_by_identifier ON notes (identifier);

CREATE TABLE headings (
  id INTEGER PRIMARY KEY,
  note_id INTEGER NOT NULL REFERENCES notes (source_id) ON DELETE CASCADE,
  line INTEGER NOT NULL,
  level INTEGER NOT NULL,
  text TEXT NOT NULL,
  UNIQUE (note_id, line)
);

-- A link as it was written. Where it points is asked of this table joined with notes, so a new
-- file can resolve a dangling link without touching it.
CREATE TABLE links (
  note_id INTEGER NOT NULL REFERENCES notes (source_id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  scheme TEXT NOT NULL,
  value TEXT NOT NULL,
  value_base TEXT NOT NULL COLLATE NOCASE,
  role TEXT NOT NULL,
  type TEXT,
  note TEXT,
  label TEXT,
  PRIMARY KEY (note_id, position)
);
CREATE INDEX links_by_target ON links (scheme, value);
CREATE INDEX links_by_name ON links (value_base);

CREATE TABLE problems (
  note_id INTEGER NOT NULL REFERENCES notes (source_id) ON DELETE CASCADE,
  detail TEXT NOT NULL
);
CREATE INDEX problems_by_note ON problems (note_id);

-- A window of a source's text, read back from the source at these offsets. A window with no
-- parent is a large window, the small windows inside it carry vectors. hash addresses the
-- window's text across cuts and finds its vector.
CREATE TABLE chunks (
  id INTEGER PRIMARY KEY,
  source_id INTEGER NOT NULL,
  vault_id INTEGER NOT NULL,
  start INTEGER NOT NULL,
  length INTEGER NOT NULL,
  parent INTEGER REFERENCES chunks (id) ON DELETE CASCADE,
  location TEXT,
  hash TEXT NOT NULL,
  FOREIGN KEY (source_id, vault_id) REFERENCES sources (id, vault_id) ON DELETE CASCADE
);
CREATE INDEX chunks_by_source ON chunks (source_id, vault_id);
CREATE INDEX chunks_by_parent ON chunks (parent);
CREATE INDEX chunks_by_vault ON chunks (vault_id, id);
CREATE INDEX chunks_by_vault_parent ON chunks (vault_id, parent, id);
CREATE INDEX chunks_by_hash ON chunks (hash);

-- What a model made, addressed by the text it read and the recipe it read it under. No foreign
-- key: a vector outlives the chunks that asked for it.
CREATE TABLE vectors (
  fingerprint BLOB NOT NULL,
  recipe TEXT NOT NULL,
  v BLOB NOT NULL
);
CREATE UNIQUE INDEX vectors_of ON vectors (fingerprint, recipe);

-- The coarse pass of a search by meaning: one bit per dimension of every small window. Nothing
-- cascades into virtual tables: the code that deletes a chunk deletes its rows here.
CREATE VIRTUAL TABLE chunks_vec USING vec0(
  chunk_id integer primary key,
  vault_id integer,
  embedding bit[1024]
);

-- Full text of the windows, keyed by chunk id, without a copy of the text.
CREATE VIRTUAL TABLE chunks_fts USING fts5(text, content='', contentless_delete=1);

-- The names a vault holds: note titles (rowid = source_id) and headings (rowid = heading id).
CREATE VIRTUAL TABLE titles_fts USING fts5(text);
CREATE VIRTUAL TABLE headings_fts USING fts5(text);
