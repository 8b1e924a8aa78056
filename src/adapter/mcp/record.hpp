// Records as the agent endpoint speaks them: each tool's input and output is a plain struct
// whose fields are described once, in a `Shape<T>` specialisation (JSON name, member, schema
// text, required or optional). From that one description come the JSON Schema the client is
// shown (`SchemaOf`), the checking and reading of the arguments a client sends (`Decode`) and
// the JSON of an answer (`Encode`), so the three can never disagree.
//
// Field types: std::string, int64_t, bool, std::vector of any of these, another described
// record, and std::optional of a described record (written as null when absent). An optional
// field is left out of an answer when it is empty (empty text or list, false, zero, absent);
// a required one is always written.
//
// Everything here is pure and safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace tarvo::adapter::mcp {

// JSON that keeps the order keys were put in: schemas list properties as the records do.
using Json = nlohmann::ordered_json;

template <typename T, typename M>
struct Field {
  std::string_view name;
  M T::*member;
  std::string_view about;  // the schema's description; may be empty
  bool optional;
};

template <typename T, typename M>
constexpr Field<T, M> Required(std::string_view name, M T::*member, std::string_view about = {}) {
  return {name, member, about, false};
}
template <typename T, typename M>
constexpr Field<T, M> Optional(std::string_view name, M T::*member, std::string_view about = {}) {
  return {name, member, about, true};
}

// Specialised for every record: `static auto Fields()` returns a tuple of Field values.
template <typename T>
struct Shape;

// A record with no fields, for tools that take no input.
struct Nothing {};
template <>
struct Shape<Nothing> {
  static auto Fields() { return std::tuple<>(); }
};

namespace detail {

template <typename T, typename = void>
struct Described : std::false_type {};
template <typename T>
struct Described<T, std::void_t<decltype(Shape<T>::Fields())>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename F>
void EachField(F&& f, auto&& fields) {
  std::apply([&](auto&&... field) { (f(field), ...); }, fields);
}

template <typename V>
Json SchemaOfValue();

template <typename T>
Json RecordSchema() {
  Json properties = Json::object();
  Json required = Json::array();
  EachField(
      [&](const auto& field) {
        using M = std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>;
        Json s = SchemaOfValue<M>();
        if (!field.about.empty()) s["description"] = std::string(field.about);
        properties[std::string(field.name)] = std::move(s);
        if (!field.optional) required.push_back(std::string(field.name));
      },
      Shape<T>::Fields());
  Json out = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) out["required"] = std::move(required);
  out["additionalProperties"] = false;
  return out;
}

template <typename V>
Json SchemaOfValue() {
  if constexpr (std::is_same_v<V, std::string>) {
    return {{"type", "string"}};
  } else if constexpr (std::is_same_v<V, bool>) {
    return {{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<V>) {
    return {{"type", "integer"}};
  } else if constexpr (IsVector<V>::value) {
    return {{"type", "array"}, {"items", SchemaOfValue<typename V::value_type>()}};
  } else if constexpr (IsOptional<V>::value) {
    Json s = RecordSchema<typename V::value_type>();
    s["type"] = Json::array({"object", "null"});
    return s;
  } else {
    static_assert(Described<V>::value,
                  "a field of a record must be text, number, flag, list or record");
    return RecordSchema<V>();
  }
}

// Where in the input a value sits, for messages: `links[2].role`.
inline std::string At(std::string_view where, std::string_view name) {
  return where.empty() ? std::string(name) : std::string(where) + "." + std::string(name);
}

template <typename V>
base::Status DecodeValue(const Json& j, V& out, const std::string& where);

template <typename T>
base::Status DecodeRecord(const Json& j, T& out, const std::string& where) {
  if (!j.is_object())
    return base::Failf("{} must be an object", where.empty() ? "the input" : where);
  base::Status status = base::Ok();
  std::vector<std::string_view> known;
  EachField(
      [&](const auto& field) {
        known.push_back(field.name);
        if (!status) return;
        auto it = j.find(std::string(field.name));
        if (it == j.end()) {
          if (!field.optional) status = base::Failf("{} is required", At(where, field.name));
          return;
        }
        status = DecodeValue(*it, out.*(field.member), At(where, field.name));
      },
      Shape<T>::Fields());
  if (!status) return status;
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool ok = false;
    for (auto k : known) ok |= (k == it.key());
    if (!ok) return base::Failf("{} is not something this takes", At(where, it.key()));
  }
  return base::Ok();
}

template <typename V>
base::Status DecodeValue(const Json& j, V& out, const std::string& where) {
  if constexpr (std::is_same_v<V, std::string>) {
    if (!j.is_string()) return base::Failf("{} must be text", where);
    out = j.get<std::string>();
  } else if constexpr (std::is_same_v<V, bool>) {
    if (!j.is_boolean()) return base::Failf("{} must be true or false", where);
    out = j.get<bool>();
  } else if constexpr (std::is_integral_v<V>) {
    if (j.is_number_integer()) {
      if (j.is_number_unsigned() && j.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return base::Failf("{} is too large", where);
      out = static_cast<V>(j.get<std::int64_t>());
    } else if (j.is_number_float()) {
      // JSON Schema counts 3.0 as an integer.
      double d = j.get<double>();
      if (d != static_cast<double>(static_cast<std::int64_t>(d)) || d > 9.2e18 || d < -9.2e18)
        return base::Failf("{} must be a whole number", where);
      out = static_cast<V>(d);
    } else {
      return base::Failf("{} must be a whole number", where);
    }
  } else if constexpr (IsVector<V>::value) {
    if (!j.is_array()) return base::Failf("{} must be a list", where);
    out.clear();
    out.resize(j.size());
    for (std::size_t i = 0; i < j.size(); ++i)
      if (auto s = DecodeValue(j[i], out[i], where + "[" + std::to_string(i) + "]"); !s) return s;
  } else if constexpr (IsOptional<V>::value) {
    if (j.is_null()) {
      out.reset();
      return base::Ok();
    }
    out.emplace();
    return DecodeRecord(j, *out, where);
  } else {
    return DecodeRecord(j, out, where);
  }
  return base::Ok();
}

template <typename V>
bool Empty(const V& v) {
  if constexpr (std::is_same_v<V, std::string> || IsVector<V>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<V, bool>) {
    return !v;
  } else if constexpr (std::is_integral_v<V>) {
    return v == 0;
  } else if constexpr (IsOptional<V>::value) {
    return !v.has_value();
  } else {
    return false;
  }
}

template <typename V>
Json EncodeValue(const V& v);

template <typename T>
Json EncodeRecord(const T& r) {
  Json out = Json::object();
  EachField(
      [&](const auto& field) {
        const auto& value = r.*(field.member);
        if (field.optional && Empty(value)) return;
        out[std::string(field.name)] = EncodeValue(value);
      },
      Shape<T>::Fields());
  return out;
}

template <typename V>
Json EncodeValue(const V& v) {
  if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, bool> ||
                std::is_integral_v<V>) {
    return Json(v);
  } else if constexpr (IsVector<V>::value) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(EncodeValue(e));
    return a;
  } else if constexpr (IsOptional<V>::value) {
    return v ? EncodeRecord(*v) : Json(nullptr);
  } else {
    return EncodeRecord(v);
  }
}

}  // namespace detail

// The JSON Schema of a described record: an object whose properties are its fields, in order,
// with their descriptions; every field not marked optional is required; nothing else is taken.
template <typename T>
Json SchemaOf() {
  return detail::RecordSchema<T>();
}

// Reads `j` into a record, refusing what its schema would refuse: a value of the wrong type, a
// required field missing, a field the record does not have. The message names the field.
template <typename T>
base::Result<T> Decode(const Json& j) {
  T out{};
  if (auto s = detail::DecodeRecord(j, out, ""); !s) return base::Fail(s.error());
  return out;
}

template <typename T>
Json Encode(const T& record) {
  return detail::EncodeRecord(record);
}

}  // namespace tarvo::adapter::mcp
