#include "lib/json.hpp"

#include <set>
#include <utility>
#include <vector>

namespace vl {

namespace {

// How much of a value an error text quotes: a huge text stays one short line.
constexpr std::size_t kQuotedCharacters = 80;

// The length in bytes of the first `limit` characters of a text; a character is never split.
std::size_t character_prefix(std::string_view s, std::size_t limit) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < s.size() && chars < limit; ++chars) {
    ++end;
    while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;  // rest of the character
  }
  return end;
}

// The first `limit` characters of a text, then "…" if there was more.
std::string cut_characters(std::string_view s, std::size_t limit) {
  std::size_t end = character_prefix(s, limit);
  if (end == s.size()) return std::string(s);
  return std::string(s.substr(0, end)) + "\u2026";
}

// The reader's message ends in the text it last read ("...; last read: '...'"), which for an
// unterminated string is everything after its opening quote.
std::string bounded_parse_error(const std::string& what) {
  static constexpr std::string_view kLastRead = "; last read: '";
  auto at = what.find(kLastRead);
  if (at == std::string::npos) return what;
  std::size_t start = at + kLastRead.size();
  std::string_view token = std::string_view(what).substr(start);
  if (!token.empty() && token.back() == '\'') token.remove_suffix(1);
  return what.substr(0, start) + cut_characters(token, kQuotedCharacters) + "'";
}

// Builds the value from the reader's events, one open container at a time. Nothing here
// recurses and no finished value is ever copied: members wait in a plain vector, which moves
// them when it grows, and each object is filled once, at its end, with the exact room it needs.
// (The library's own builder inserts a member's slot before its value is read, so a growing
// object copies every deep value already in it, recursively.)
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    if (!open_one()) return false;
    open_.push_back(Open{true, {}, {}, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    Open& top = open_.back();
    if (open_.size() == 1) outer_key_ = k;
    if (!top.seen.insert(k).second && duplicate_.empty()) {
      duplicate_ = k;
      duplicate_under_ = outer_key_;
    }
    top.key = std::move(k);
    return true;
  }
  bool end_object() override {
    Open top = std::move(open_.back());
    open_.pop_back();
    Json obj(Json::value_t::object);
    // Keys are known to be distinct (a repeat fails the whole text), so members go straight to
    // the end of the object's vector instead of through its search-then-insert.
    auto& members = static_cast<Json::object_t::Container&>(obj.get_ref<Json::object_t&>());
    members.reserve(top.members.size());
    for (auto& [k, v] : top.members) members.emplace_back(std::move(k), std::move(v));
    return put(std::move(obj));
  }
  bool start_array(std::size_t) override {
    if (!open_one()) return false;
    open_.push_back(Open{false, {}, {}, {}, Json(Json::value_t::array)});
    return true;
  }
  bool end_array() override {
    Json arr = std::move(open_.back().array);
    open_.pop_back();
    return put(std::move(arr));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = bounded_parse_error(ex.what());
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }
  const std::string& duplicate() const { return duplicate_; }
  const std::string& duplicate_under() const { return duplicate_under_; }

 private:
  struct Open {
    bool is_object;
    std::string key;                                  // the member whose value comes next
    std::set<std::string> seen;                       // keys of this object so far
    std::vector<std::pair<std::string, Json>> members;
    Json array;
  };

  // Refuses a container that would lie deeper than the bound, before anything of it is built.
  bool open_one() {
    if (open_.size() < kJsonDepthLimit) return true;
    error_ = "nested too deeply: more than " + std::to_string(kJsonDepthLimit) + " levels";
    return false;
  }

  bool put(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (Open& top = open_.back(); top.is_object) {
      top.members.emplace_back(std::move(top.key), std::move(v));
    } else {
      top.array.get_ref<Json::array_t&>().push_back(std::move(v));
    }
    return true;
  }

  std::vector<Open> open_;
  Json root_;
  std::string error_;
  std::string outer_key_;  // the latest key of the outermost object
  std::string duplicate_;
  std::string duplicate_under_;
};

}  // namespace

std::optional<Json> parse_json_strict(std::string_view text, std::string* error, std::string* argument) {
  StrictBuilder builder;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception& e) {
    if (error) *error = bounded_parse_error(e.what());
    return std::nullopt;
  }
  if (!parsed) {
    if (error) *error = builder.error();
    return std::nullopt;
  }
  if (!builder.duplicate().empty()) {
    if (error) *error = "duplicate field `" + cut_characters(builder.duplicate(), kQuotedCharacters) + "`";
    if (argument) *argument = cut_characters(builder.duplicate_under(), kQuotedCharacters);
    return std::nullopt;
  }
  return std::move(builder.root());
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

namespace {

// A string value in JSON quotes, cut as cut_characters does with the "…" inside the quotes.
std::string quoted_string(const std::string& s) {
  std::size_t end = character_prefix(s, kQuotedCharacters);
  if (end == s.size()) return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out = Json(s.substr(0, end)).dump(-1, ' ', false, Json::error_handler_t::replace);
  out.insert(out.size() - 1, "\u2026");
  return out;
}

}  // namespace

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + quoted_string(v.get_ref<const std::string&>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    default: return json_type_word(v);
  }
}

}  // namespace vl
