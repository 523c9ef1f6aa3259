// JSON as the backend speaks it: ordered objects so results keep their documented key order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>

#include <optional>
#include <string>
#include <string_view>

namespace vl {

using Json = nlohmann::ordered_json;

// How deep `parse_json_strict` lets values nest: the top-level array or object is level 1.
// Every format we read stays within a few levels; the bound keeps an untrusted text from
// building a value whose later use (a copy, a dump) would recurse past the stack.
inline constexpr std::size_t kJsonDepthLimit = 256;

// Parses a text that must hold one JSON value. An object that names the same key twice is
// refused: the reader would otherwise keep the last value silently. A value nested deeper than
// kJsonDepthLimit is refused ("nested too deeply") as soon as the parse reaches that level. Returns the value, or
// sets `error` to a one-line description and returns nullopt. For a repeated key, `argument`
// (when given) receives the key of the outermost object under which it was found: the key
// itself at the top level, else the top-level key whose value holds it.
std::optional<Json> parse_json_strict(std::string_view text, std::string* error, std::string* argument = nullptr);

// The short type word used in argument error texts ("string", "integer", "map", ...).
std::string json_type_word(const Json& value);

// A description of a value for error texts, e.g. `string "abc"` or `integer `70000``; a string
// longer than 80 characters is quoted up to there, then "…".
std::string describe_json_value(const Json& value);

}  // namespace vl
