// Reading JSON records: what a value is and what a parser complained of, in the words every
// message of the program uses ("appearance: expected an object, found a whole number"). Pure
// functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::base {

// "null", "a boolean", "a whole number", "a number with a fraction", "text", "a list",
// "an object". `Json` is any nlohmann::basic_json.
template <typename Json>
std::string_view JsonKind(const Json& j) {
  using t = typename Json::value_t;
  switch (j.type()) {
    case t::null:
      return "null";
    case t::boolean:
      return "a boolean";
    case t::number_integer:
    case t::number_unsigned:
      return "a whole number";
    case t::number_float:
      return "a number with a fraction";
    case t::string:
      return "text";
    case t::array:
      return "a list";
    case t::object:
      return "an object";
    default:
      return "something else";
  }
}

// A JSON parser's complaint for a person: without the parser's "[json.exception...] " prefix,
// and without the text it last read, which may be part of a key or a secret.
std::string JsonComplaint(std::string_view what);

}  // namespace tarvo::base
