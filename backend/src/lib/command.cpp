#include "lib/command.hpp"

#include <algorithm>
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

RecordReader::RecordReader(const Json& value, std::string_view type_name) : value_(value) {
  if (!value.is_object() && !value.is_array())
    throw ValueError("invalid type: " + describe_json_value(value) + ", expected struct " + std::string(type_name));
}

const Json* RecordReader::next(std::string_view field) {
  if (value_.is_object()) {
    auto it = value_.find(std::string(field));
    return it == value_.end() ? nullptr : &*it;
  }
  // Array form: the fields in declaration order, so each req/opt call takes the next element.
  std::size_t i = index_++;
  return i < value_.size() ? &value_[i] : nullptr;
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

}  // namespace vl
