#include "lib/json.hpp"

#include <set>
#include <vector>

namespace vl {

std::optional<Json> parse_json_strict(std::string_view text, std::string* error, std::string* argument) {
  // One set of seen keys per open object; the parser reports keys before their values.
  std::vector<std::set<std::string>> open;
  std::string duplicate;
  std::string outer_key;      // the latest key of the outermost object
  std::string duplicate_under;
  auto cb = [&](int depth, Json::parse_event_t ev, Json& parsed) -> bool {
    switch (ev) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (depth == 1) outer_key = parsed.get<std::string>();
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) {
          if (duplicate.empty()) {
            duplicate = parsed.get<std::string>();
            duplicate_under = outer_key;
          }
        }
        break;
      default:
        break;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), cb);
  } catch (const Json::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (!duplicate.empty()) {
    if (error) *error = "duplicate field `" + duplicate + "`";
    if (argument) *argument = duplicate_under;
    return std::nullopt;
  }
  return value;
}

std::string json_type_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    default: return json_type_word(v);
  }
}

}  // namespace vl
