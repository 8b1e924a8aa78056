// The records of the tools on links: what each takes and answers with, each described once
// for its schema, its decoding and its encoding.
#pragma once

#include <string>
#include <vector>

#include "adapter/mcp/record.hpp"
#include "adapter/mcp/records.hpp"

namespace tarvo::adapter::mcp {

// Pairs each plain struct with a Shape specialisation whose Fields() ties a JSON name to a member
// pointer, in the order the schema lists them. Required and Optional settle both directions: a
// missing required field is refused on the way in, and an empty optional one is left out on the
// way out. A member without an entry in Fields() is neither accepted nor sent, so struct and Shape
// must change together. Link() turns one requested addition into the NewLinkIn that linkAdd weighs
// and writes.
struct AdditionIn {
  std::string from, to, role, type, label, note;
  // Positional, so the order must stay that of NewLinkIn: to, role, type, label, note. All five
  // are strings, and a swap would still compile. `from` is left out because it names the note
  // written in.
  NewLinkIn Link() const { return {to, role, type, label, note}; }
};
template <>
struct Shape<AdditionIn> {
  static auto Fields() {
    return std::tuple(
        Required("from", &AdditionIn::from, "the path of the note the link is written in"),
        Required("to", &AdditionIn::to,
                 "the other note's name, or note://<identifier> when the name is ambiguous"),
        Required("role", &AdditionIn::role,
                 "what kind of relationship this is: parent, child, jump, ref or attachment"),
        Optional("type", &AdditionIn::type, "what the link is for, as a feature reads it"),
        Optional("label", &AdditionIn::label,
                 "a few words naming the relationship, shown along the line"),
        Optional("note", &AdditionIn::note, "why the link exists, in the person's words"));
  }
};

struct LinkAddIn {
  std::vector<AdditionIn> links;
};
template <>
struct Shape<LinkAddIn> {
  static auto Fields() {
    return std::tuple(Required("links", &LinkAddIn::links, "the relationships to write"));
  }
};

struct AddOutcome {
  // `refused` carries the message of whatever stopped this link; on success it stays empty and so
  // vanishes from the JSON.
  std::string from, to, refused;
};
template <>
struct Shape<AddOutcome> {
  static auto Fields() {
    return std::tuple(Required("from", &AddOutcome::from), Required("to", &AddOutcome::to),
                      Optional("refused", &AddOutcome::refused,
                               "why this one was not written, empty when it was"));
  }
};

struct LinkAddOut {
  // One outcome for each requested link, at the same index as in LinkAddIn::links.
  std::vector<AddOutcome> added;
};
template <>
struct Shape<LinkAddOut> {
  static auto Fields() { return std::tuple(Required("added", &LinkAddOut::added)); }
};

struct LinkUpdateIn {
  // An omitted optional field arrives as an empty string, so it cannot be told apart from one sent
  // empty.
  std::string from, to, role, type, label, note;
};
template <>
struct Shape<LinkUpdateIn> {
  static auto Fields() {
    return std::tuple(
        Required("from", &LinkUpdateIn::from, "the path of the note the link is written in"),
        Required("to", &LinkUpdateIn::to, "the target as it is written now"),
        Optional("role", &LinkUpdateIn::role,
                 "the role it should carry: parent, child, jump, ref or attachment"),
        Optional("type", &LinkUpdateIn::type, "what the link is for, as a feature reads it"),
        Optional("label", &LinkUpdateIn::label, "a few words naming the relationship"),
        Optional("note", &LinkUpdateIn::note, "why the link exists"));
  }
};

struct LinkRemoveIn {
  std::string from, to, role;
};
template <>
struct Shape<LinkRemoveIn> {
  static auto Fields() {
    return std::tuple(
        Required("from", &LinkRemoveIn::from, "the path of the note the link is written in"),
        Required("to", &LinkRemoveIn::to, "the target as it is written"),
        Optional("role", &LinkRemoveIn::role,
                 "only remove the link carrying this role; every role by default"));
  }
};

struct LinkDoneOut {
  // The `from` of the request, handed back once the change succeeded.
  std::string path;
};
template <>
struct Shape<LinkDoneOut> {
  static auto Fields() { return std::tuple(Required("path", &LinkDoneOut::path)); }
};

struct LinkListIn {
  std::string path;
};
template <>
struct Shape<LinkListIn> {
  static auto Fields() {
    return std::tuple(Required("path", &LinkListIn::path, "the note to ask about"));
  }
};

struct LinkOut {
  // `address` is the target as written, `to` the note it resolves to; a link that reaches nothing
  // still has its address.
  std::string from, to, address, role, type, label, note;
  bool ambiguous = false;
};
template <>
struct Shape<LinkOut> {
  static auto Fields() {
    return std::tuple(
        Required("from", &LinkOut::from, "the note the link is written in"),
        Optional("to", &LinkOut::to, "the note it reaches now, absent when it reaches nothing"),
        Required("address", &LinkOut::address), Required("role", &LinkOut::role),
        Optional("type", &LinkOut::type), Optional("label", &LinkOut::label),
        Optional("note", &LinkOut::note),
        Optional("ambiguous", &LinkOut::ambiguous,
                 "more than one note answers to this name, and it reached the nearest"));
  }
};

struct LinkListOut {
  // Both lists share one record: in `backlinks`, `from` is the other note. Being required, an
  // empty list is still sent.
  std::vector<LinkOut> links, backlinks;
};
template <>
struct Shape<LinkListOut> {
  static auto Fields() {
    return std::tuple(Required("links", &LinkListOut::links),
                      Required("backlinks", &LinkListOut::backlinks));
  }
};

}  // namespace tarvo::adapter::mcp
