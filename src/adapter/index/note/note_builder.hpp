// Notes for the note index's tests, built as the Markdown reader would hand them over.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/domain/types.hpp"

namespace tarvo::adapter::index::testing {

struct NoteBuilder {
  core::domain::Note note;

  NoteBuilder(std::string path, std::string title) {
    note.Ref.Path = std::move(path);
    note.Ref.Kind = core::domain::KindNote;
    note.Ref.MTime = 1700000000000000000;
    note.Title = std::move(title);
  }
  explicit NoteBuilder(core::domain::Note n) : note(std::move(n)) {}
  // The body, and the file's size as the frontmatter (`front` bytes) and the body make it.
  NoteBuilder& Body(std::string body, int64_t front = 0) {
    note.Body = std::move(body);
    note.Ref.Size = front + static_cast<int64_t>(note.Body.size());
    return *this;
  }
  // A heading at the start of the body's line that holds `text`'s first occurrence.
  NoteBuilder& Heading(int64_t level, std::string text) {
    const std::size_t at = note.Body.find(text);
    const std::size_t line = at == std::string::npos ? 0 : note.Body.rfind('\n', at);
    core::domain::Heading h;
    h.Level = level;
    h.Text = std::move(text);
    h.Offset = at == std::string::npos || line == std::string::npos ? 0 : line + 1;
    h.Line = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(h.Offset); ++i) {
      if (note.Body[i] == '\n') ++h.Line;
    }
    note.Headings.push_back(std::move(h));
    return *this;
  }
  NoteBuilder& Link(std::string scheme, std::string value, std::string role = "ref",
                    std::string type = "", std::string remark = "", std::string label = "") {
    core::domain::Link l;
    l.Target = {std::move(scheme), std::move(value)};
    l.Role = core::domain::LinkRole(std::move(role));
    l.Type = std::move(type);
    l.Note = std::move(remark);
    l.Label = std::move(label);
    note.Links.push_back(std::move(l));
    return *this;
  }
  NoteBuilder& Name(std::string value, std::string role = "ref") {
    return Link("name", std::move(value), std::move(role));
  }
  NoteBuilder& ID(std::string id) {
    note.ID = std::move(id);
    return *this;
  }
  operator core::domain::Note() const { return note; }
};

}  // namespace tarvo::adapter::index::testing
