// A note file opened for editing. The file is held as five runs of bytes: byte-order mark,
// opening "---" line, frontmatter, closing line and body. A change rewrites one run, and inside
// the frontmatter only the lines of the key or list entry it concerns: every other byte
// (comments, key order, quoting, indentation, blank lines, line endings, a byte-order mark) is
// written back exactly as it was read. A change that cannot be made without disturbing what a
// person wrote is refused with an error and leaves the document as it was; after each
// frontmatter change the new frontmatter is read back and must say what the old one said with
// only the intended change, or the change is refused.
//
// A Document is a plain value: one thread at a time may change it; copies are independent.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "core/domain/types.hpp"

namespace tarvo::core::markdown {

// Refusals, tested with base::Is. Their texts:
// "this note opens a frontmatter block that is never closed"
extern const base::Error ErrUnterminated;
// "the frontmatter of this note cannot be read", returned as "...: " + the reader's message or
// "...: it is not a mapping"
extern const base::Error ErrUnreadable;
// "this frontmatter is written on one line, and cannot be changed a key at a time"
extern const base::Error ErrInline;
// "a level-one heading cannot say this"
extern const base::Error ErrNotAHeading;
// "this link carries something the application does not own", returned as "...: " + the
// link's target
extern const base::Error ErrNotOurs;
// "the links of this note are not written as a list, so none can be added": the "links" key
// holds a text or a mapping.
extern const base::Error ErrLinksNotAList;
// "this change cannot be made without disturbing the rest of the frontmatter": read back, the
// changed frontmatter would not say what it said before with only the intended change (for
// example an anchor that another key refers to would go).
extern const base::Error ErrDisturbs;

class Document {
 public:
  // Opens the bytes of a note file. Fails (ErrUnreadable) only when the file has a frontmatter
  // block that is not YAML or not a mapping; an unclosed block opens, with every frontmatter
  // change refused.
  static base::Result<Document> Open(std::string_view raw);

  // The file's bytes; for a document that was not changed exactly what Open was given.
  std::string Bytes() const;
  // The text after the frontmatter (after the byte-order mark when there is no frontmatter).
  const std::string& Body() const { return body_; }
  // "\r\n" when every line break of the file is one, else "\n".
  const std::string& Eol() const { return eol_; }
  bool Unterminated() const { return unterminated_; }

  // The trimmed "title", when the frontmatter has one that is non-empty text.
  std::pair<std::string, bool> Title() const;
  // The trimmed "id"; found whenever the key exists, even with an empty value.
  std::pair<std::string, bool> Identifier() const;

  // Frontmatter changes. Each first checks that the frontmatter can be changed a key at a time
  // (ErrUnterminated, ErrUnreadable, ErrInline).
  base::Status SetTitle(std::string_view title);
  base::Status SetIdentifier(std::string_view identifier);
  // Adds an entry to "links" unless one with the same target and role is there.
  base::Status AddLink(const domain::Link& link);
  // Removes the entries reaching `target` with `role` (any role when empty); the "links" key
  // goes when it is left without entries. Returns how many were removed.
  base::Result<int> RemoveLink(const domain::Address& target, const domain::LinkRole& role);
  // Rewrites the entries reaching `target` with the role, type, note and label of `change` that
  // are not empty. Refused (ErrNotOurs) when any of them carries a key the application does not
  // own. Returns how many were changed.
  base::Result<int> UpdateLink(const domain::Address& target, const domain::Link& change);
  // Re-aims the entries reaching `from` at the bare name `to`, changing only the bytes of their
  // "to" values; entries it cannot change safely are skipped. Returns how many were changed.
  base::Result<int> PointLinksAt(const domain::Address& from, std::string_view to);

  // Body changes; the frontmatter is untouched.
  // The body becomes `text`, its line breaks made the document's own, ending with a line break
  // unless the body it replaces ended without one.
  // On a note without frontmatter a body whose first line is "---" would read back as a
  // frontmatter block: callers refuse such bodies before they get here.
  void SetBody(std::string_view text);
  // Replaces the stretch [from, to) of the body as `Normalised` reads it (line breaks counted
  // as one "\n") with `text`, and leaves every other byte of the body as it was: line endings
  // included, whatever mix of them the note has. The line breaks of `text` are written as the
  // line break that ends the line the stretch begins in (the one before it on a last line
  // without a break; the document's own when the body has none). `from` <= `to` <= the length
  // of the normalised body.
  void ReplaceInBody(std::size_t from, std::size_t to, std::string_view text);
  // Rewrites the first level-one heading; false when the body has none.
  base::Result<bool> SetHeading(std::string_view text);
  // Puts a level-one heading at the top of the body.
  base::Status InsertHeading(std::string_view text);
  // Re-aims the wiki links of the body (fenced blocks included) that reach `from` at `to`,
  // keeping what followed the target inside the brackets. Returns how many were changed.
  int PointProseAt(const domain::Address& from, std::string_view to);

 private:
  struct Layout;
  struct Block;
  base::Result<Layout> Writable() const;
  base::Result<Block> Links(const Layout& layout) const;
  base::Status Set(const Layout& layout, std::string_view key, const std::string& rendered,
                   nlohmann::json expected);
  base::Status Commit(std::string front, const nlohmann::json& expected, bool create);

  std::string bom_;
  std::string open_;
  std::string front_;
  std::string shut_;
  std::string body_;
  std::string eol_ = "\n";
  bool unterminated_ = false;
};

// The bytes of a new note: a frontmatter holding only the identity, then the body, ending with
// a line break when the body is not empty.
std::string Create(std::string_view identifier, std::string_view body);

}  // namespace tarvo::core::markdown
