#include "lib/command.hpp"

#include <algorithm>
#include <cstring>
#include <map>

namespace vl {

namespace {
// Keyed by name; std::string_view keys compare byte for byte, with no folding of any kind.
std::map<std::string_view, CommandSpec>& table() {
  static std::map<std::string_view, CommandSpec> t;
  return t;
}
}  // namespace

CommandRegistrar::CommandRegistrar(const CommandSpec& spec) {
  if (!table().emplace(spec.name, spec).second) fatal(std::string("command registered twice: ") + std::string(spec.name));
}

const CommandSpec* find_command(std::string_view name) {
  auto& t = table();
  auto it = t.find(name);
  return it == t.end() ? nullptr : &it->second;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> out;
  for (auto& [k, v] : table()) out.push_back(k);
  return out;
}

namespace {

// A C0 or C1 control character (C1 is two bytes in UTF-8), or DEL; its length, else 0.
std::size_t control_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0x80) return 2;
  return 0;
}

// White space that is also a control character: tab to carriage return, and NEL.
std::size_t control_space_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c >= 0x09 && c <= 0x0D) return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  return 0;
}

const char* text_use_wanted(TextUse use) {
  switch (use) {
    case TextUse::Host: return "a host name or address without control characters";
    case TextUse::Url: return "an address without control characters";
    case TextUse::Path: return "a path without NUL characters";
    case TextUse::Interface: return "an interface name without NUL characters";
    case TextUse::Device: return "a device path without NUL characters";
    case TextUse::ProgramArg: return "a program argument without NUL characters";
  }
  return "a text";
}

}  // namespace

void check_text(const std::string& text, TextUse use) {
  auto refuse = [&] {
    throw ValueError("invalid value: " + describe_json_value(Json(text)) + ", expected " + text_use_wanted(use));
  };
  if (text.find('\0') != std::string::npos) refuse();
  if (use != TextUse::Host && use != TextUse::Url) return;
  // The commands that take a host trim white space around it, so line breaks and tabs at either
  // end are left to them; any other control character, or one inside the text, is refused.
  std::string_view s(text);
  std::size_t begin = 0, end = s.size();
  if (use == TextUse::Host) {
    auto is_space = [&](std::size_t i) { return s[i] == ' ' || control_space_at(s, i) != 0; };
    while (begin < end && is_space(begin)) begin += s[begin] == ' ' ? 1 : control_space_at(s, begin);
    while (end > begin) {
      if (s[end - 1] == ' ' || (s[end - 1] >= 0x09 && s[end - 1] <= 0x0D)) {
        --end;
      } else if (end - begin >= 2 && control_space_at(s, end - 2) == 2) {
        end -= 2;
      } else {
        break;
      }
    }
  }
  for (std::size_t i = begin; i < end; ++i)
    if (control_at(s, i)) refuse();
}

RecordReader::RecordReader(const Json& value, std::string_view type_name) : value_(value), type_name_(type_name) {
  if (!value.is_object() && !value.is_array())
    throw ValueError("invalid type: " + describe_json_value(value) + ", expected struct " + std::string(type_name));
}

const Json* RecordReader::next(std::string_view field) {
  if (value_.is_object()) {
    auto it = value_.find(std::string(field));
    return it == value_.end() ? nullptr : &*it;
  }
  // Array form: the fields in declaration order, so each req/opt call takes the next element.
  // Once the elements run out the remaining fields are still counted, for finish().
  std::size_t i = index_++;
  if (i < value_.size()) return &value_[i];
  short_ = true;
  return nullptr;
}

void RecordReader::finish() const {
  if (value_.is_array() && value_.size() != index_)
    throw ValueError("invalid length " + std::to_string(value_.size()) + ", expected struct " +
                     std::string(type_name_) + " with " + std::to_string(index_) + " elements");
}

Invocation::Invocation(std::string_view command, Json payload, bool payload_is_bytes, App& app, CallingWindow window)
    : command_(command), payload_(std::move(payload)), payload_is_bytes_(payload_is_bytes), app_(&app),
      window_(std::move(window)) {}

const Json* Invocation::lookup(std::string_view key) const {
  if (payload_is_bytes_)
    throw ArgError("command " + command_ + " expected a value for key " + std::string(key) +
                   " but the IPC call used a bytes payload");
  if (!payload_.is_object()) return nullptr;
  auto it = payload_.find(std::string(key));
  return it == payload_.end() ? nullptr : &*it;
}

std::string Invocation::secret_text(std::string_view key) {
  const Json* v = lookup(key);
  if (!v || !v->is_string()) (void)arg<std::string>(key);  // throws the argument's own failure
  std::string out;
  const auto& text = lookup(key)->get_ref<const std::string&>();
  // On the heap even when short: a string's inline buffer is copied, not handed over, on a move.
  out.reserve(std::max<std::size_t>(text.size(), 32));
  out.assign(text);
  wipe_argument(key);
  return out;
}

std::optional<std::string> Invocation::opt_secret_text(std::string_view key) {
  std::optional<std::string> out;
  const Json* v = lookup(key);
  if (!v || v->is_null()) return out;
  out.emplace(secret_text(key));
  return out;
}

void Invocation::wipe_argument(std::string_view key) {
  auto it = payload_.find(std::string(key));
  if (it == payload_.end() || !it->is_string()) return;
  auto& text = it->get_ref<std::string&>();
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace vl
