// Commands: how a body reads its arguments, and how it is registered under its name.
//
// A module registers each command once, in its own .cpp, with one of the macros at the end:
//
//   VL_COMMAND_SYNC(stop_ping) {           // runs on the dispatcher thread, answers at once
//     auto& manager = inv.state<PingManager>();
//     ...
//     return vl::ok();
//   }
//   VL_COMMAND_BLOCKING(ping_check) {      // runs on the blocking pool (an asynchronous command)
//     std::string host = inv.text("host", TextUse::Host);
//     ...
//   }
//   VL_COMMAND_WAITS(tls_inspect) {        // on a thread of its own: it waits for a peer
//     ...
//   }
//   VL_COMMAND_ASYNC(port_scan) {          // a coroutine on the asynchronous runtime
//     auto target = inv.text("target", TextUse::Host);
//     co_return vl::ok(...);
//   }
//
// Arguments are read in the order the body asks for them; the first one that is missing or has
// the wrong type ends the command with the shell's fixed error text before anything else runs.
// A text that leaves the program as a host, path, address, interface, device or program
// argument is read with its TextUse, which refuses the bytes that would cut or split it there.
#pragma once

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/outcome.hpp"

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vl {

// An argument that cannot be read; its text is the complete answer to the call.
class ArgError : public std::runtime_error {
 public:
  explicit ArgError(const std::string& text) : std::runtime_error(text) {}
};

// A value inside a record that does not fit; the text is the JSON reader's own description
// ("missing field `name`", "invalid type: string \"x\", expected u16").
class ValueError : public std::runtime_error {
 public:
  explicit ValueError(const std::string& text) : std::runtime_error(text) {}
};

class RecordReader;

// What a text argument names. On its way out such a text becomes a C string, a request line or
// another program's argument, where a NUL would silently cut it and a line break would start a
// new line, so it may not hold those bytes.
enum class TextUse {
  Host,        // a host name or address: no control character, but for white space at either
               // end, which the commands that take a host trim
  Url,         // no control character at all
  Path,        // a file or folder: no NUL
  Interface,   // a network interface: no NUL
  Device,      // a device file: no NUL
  ProgramArg,  // an argument handed to another program: no NUL
};

// Throws ValueError when `text` holds a byte its use refuses.
void check_text(const std::string& text, TextUse use);
inline void check_text(const std::optional<std::string>& text, TextUse use) {
  if (text) check_text(*text, use);
}
inline void check_text(const std::vector<std::string>& texts, TextUse use) {
  for (const auto& t : texts) check_text(t, use);
}

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class U>
U read_unsigned(const Json& v, const char* want) {
  if (v.is_number_integer()) {  // signed or unsigned storage
    if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0)
      throw ValueError("invalid value: " + describe_json_value(v) + ", expected " + want);
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max())
      throw ValueError("invalid value: " + describe_json_value(v) + ", expected " + want);
    return static_cast<U>(n);
  }
  throw ValueError("invalid type: " + describe_json_value(v) + ", expected " + want);
}
}  // namespace detail

// Converts one JSON value to T or throws ValueError. T is one of: std::string, bool,
// std::uint8_t/16/32/64, std::int32_t/64, double, std::vector<T>, std::optional<T>, or a record
// type with `static T from_json(RecordReader&)`.
template <class T>
T read_value(const Json& v);

// Reads the fields of a record given as a JSON object (unknown fields are ignored) or as an
// array of exactly its fields in declaration order.
class RecordReader {
 public:
  RecordReader(const Json& value, std::string_view type_name);

  template <class T>
  T req(std::string_view field) {
    const Json* v = next(field);
    if (short_) return T{};  // finish() refuses the array's length
    if (!v) throw ValueError("missing field `" + std::string(field) + "`");
    return read_value<T>(*v);
  }
  // Absent or null reads as nullopt.
  template <class T>
  std::optional<T> opt(std::string_view field) {
    const Json* v = next(field);
    if (!v || v->is_null()) return std::nullopt;
    return read_value<T>(*v);
  }
  // The same for a text (or texts) with a use, whose bytes are checked as check_text does.
  template <class T>
  T req(std::string_view field, TextUse use) {
    T v = req<T>(field);
    check_text(v, use);
    return v;
  }
  template <class T>
  std::optional<T> opt(std::string_view field, TextUse use) {
    auto v = opt<T>(field);
    if (v) check_text(*v, use);
    return v;
  }

  // After the record's last field: an array form must have held exactly one element per field.
  void finish() const;

 private:
  const Json* next(std::string_view field);
  const Json& value_;
  std::string_view type_name_;
  std::size_t index_ = 0;
  bool short_ = false;  // an array form ran out of elements
};

template <class T>
T read_value(const Json& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) throw ValueError("invalid type: " + describe_json_value(v) + ", expected a string");
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) throw ValueError("invalid type: " + describe_json_value(v) + ", expected a boolean");
    return v.get<bool>();
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return detail::read_unsigned<std::uint8_t>(v, "u8");
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return detail::read_unsigned<std::uint16_t>(v, "u16");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return detail::read_unsigned<std::uint32_t>(v, "u32");
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return detail::read_unsigned<std::uint64_t>(v, "u64");
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::int32_t>) {
    const char* want = std::is_same_v<T, std::int64_t> ? "i64" : "i32";
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        throw ValueError("invalid value: " + describe_json_value(v) + ", expected " + want);
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
        throw ValueError("invalid value: " + describe_json_value(v) + ", expected " + want);
      return static_cast<T>(n);
    }
    throw ValueError("invalid type: " + describe_json_value(v) + ", expected " + want);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!v.is_number()) throw ValueError("invalid type: " + describe_json_value(v) + ", expected f64");
    return v.get<double>();
  } else if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) return T{};
    return T{read_value<typename T::value_type>(v)};
  } else if constexpr (detail::is_vector<T>::value) {
    if (!v.is_array()) throw ValueError("invalid type: " + describe_json_value(v) + ", expected a sequence");
    T out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(read_value<typename T::value_type>(item));
    return out;
  } else {
    RecordReader r(v, T::kTypeName);
    T out = T::from_json(r);
    r.finish();
    return out;
  }
}

// The calling window, as far as commands care about it.
struct CallingWindow {
  std::string label;        // "main" for the program's one window
  bool is_main_webview = true;
};

// One call of a command: its name, its arguments and what it may reach. Bodies read arguments
// through the typed readers below; every failure throws ArgError with the exact answer text.
class Invocation {
 public:
  Invocation(std::string_view command, Json payload, bool payload_is_bytes, App& app, CallingWindow window);

  std::string_view command() const { return command_; }
  App& app() const { return *app_; }
  const CallingWindow& window() const { return window_; }
  template <class T>
  T& state() const {
    return app_->state<T>();
  }

  // Required argument of any supported type (see read_value).
  template <class T>
  T arg(std::string_view key) const {
    const Json* v = lookup(key);
    if (!v) throw ArgError("command " + std::string(command_) + " missing required key " + std::string(key));
    return convert<T>(key, *v);
  }
  // Optional argument: absent or null reads as nullopt.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const Json* v = lookup(key);
    if (!v || v->is_null()) return std::nullopt;
    return convert<T>(key, *v);
  }

  // Required and optional arguments of a type that holds text (a string, a list of strings or a
  // record's), whose texts are checked for their use as check_text does.
  template <class T>
  T arg(std::string_view key, TextUse use) const {
    T v = arg<T>(key);
    checked(key, v, use);
    return v;
  }
  template <class T>
  std::optional<T> opt(std::string_view key, TextUse use) const {
    auto v = opt<T>(key);
    if (v) checked(key, *v, use);
    return v;
  }

  std::string text(std::string_view key) const { return arg<std::string>(key); }
  std::string text(std::string_view key, TextUse use) const { return arg<std::string>(key, use); }
  std::optional<std::string> opt_text(std::string_view key) const { return opt<std::string>(key); }
  std::optional<std::string> opt_text(std::string_view key, TextUse use) const { return opt<std::string>(key, use); }
  // A text argument that holds a secret (a password, a configuration): answered as a copy on the
  // heap, and overwritten with zeros in the call's arguments, so that the request keeps no copy
  // of it. The caller wipes the copy when done.
  std::string secret_text(std::string_view key);
  std::optional<std::string> opt_secret_text(std::string_view key);
  std::uint16_t u16(std::string_view key) const { return arg<std::uint16_t>(key); }
  std::uint32_t u32(std::string_view key) const { return arg<std::uint32_t>(key); }
  std::uint64_t u64(std::string_view key) const { return arg<std::uint64_t>(key); }
  bool boolean(std::string_view key) const { return arg<bool>(key); }
  std::vector<std::uint8_t> bytes(std::string_view key) const { return arg<std::vector<std::uint8_t>>(key); }
  std::vector<std::uint16_t> u16_list(std::string_view key) const { return arg<std::vector<std::uint16_t>>(key); }
  std::vector<std::string> text_list(std::string_view key) const { return arg<std::vector<std::string>>(key); }
  std::vector<std::string> text_list(std::string_view key, TextUse use) const {
    return arg<std::vector<std::string>>(key, use);
  }

 private:
  const Json* lookup(std::string_view key) const;
  void wipe_argument(std::string_view key);
  template <class T>
  T convert(std::string_view key, const Json& v) const {
    try {
      return read_value<T>(v);
    } catch (const ValueError& e) {
      throw invalid(key, e);
    }
  }
  template <class T>
  void checked(std::string_view key, const T& v, TextUse use) const {
    try {
      check_text(v, use);
    } catch (const ValueError& e) {
      throw invalid(key, e);
    }
  }
  ArgError invalid(std::string_view key, const ValueError& e) const {
    return ArgError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + e.what());
  }

  std::string command_;
  Json payload_;
  bool payload_is_bytes_;
  App* app_;
  CallingWindow window_;
};

enum class Runs {
  Sync,      // on the dispatcher thread, answered before the dispatcher moves on
  Blocking,  // asynchronous: the whole body runs on the blocking pool
  Waits,     // asynchronous: the whole body runs on a thread of its own (App::call_threads), as
             // it waits for a peer for as long as the peer makes it
  Async,     // asynchronous: a coroutine on the runtime
};

using SyncBody = Outcome (*)(Invocation&);  // Sync, Blocking and Waits
using AsyncBody = asio::awaitable<Outcome> (*)(Invocation);

struct CommandSpec {
  std::string_view name;
  Runs runs;
  SyncBody sync = nullptr;    // Sync, Blocking and Waits
  AsyncBody async = nullptr;  // Async
};

// Adds a command to the table; a name registered twice is a programming error and ends the
// program at start.
struct CommandRegistrar {
  explicit CommandRegistrar(const CommandSpec& spec);
};

// The command of that exact name (byte for byte), or nullptr.
const CommandSpec* find_command(std::string_view name);
// Every registered name, sorted; for tests and diagnostics.
std::vector<std::string_view> command_names();

}  // namespace vl

#define VL_COMMAND_SYNC(NAME)                                                                     \
  static ::vl::Outcome vl_cmd_##NAME(::vl::Invocation& inv);                                      \
  static const ::vl::CommandRegistrar vl_reg_##NAME{{#NAME, ::vl::Runs::Sync, &vl_cmd_##NAME, nullptr}}; \
  static ::vl::Outcome vl_cmd_##NAME([[maybe_unused]] ::vl::Invocation& inv)

#define VL_COMMAND_BLOCKING(NAME)                                                                     \
  static ::vl::Outcome vl_cmd_##NAME(::vl::Invocation& inv);                                          \
  static const ::vl::CommandRegistrar vl_reg_##NAME{{#NAME, ::vl::Runs::Blocking, &vl_cmd_##NAME, nullptr}}; \
  static ::vl::Outcome vl_cmd_##NAME([[maybe_unused]] ::vl::Invocation& inv)

#define VL_COMMAND_WAITS(NAME)                                                                     \
  static ::vl::Outcome vl_cmd_##NAME(::vl::Invocation& inv);                                       \
  static const ::vl::CommandRegistrar vl_reg_##NAME{{#NAME, ::vl::Runs::Waits, &vl_cmd_##NAME, nullptr}}; \
  static ::vl::Outcome vl_cmd_##NAME([[maybe_unused]] ::vl::Invocation& inv)

#define VL_COMMAND_ASYNC(NAME)                                                                   \
  static ::asio::awaitable<::vl::Outcome> vl_cmd_##NAME(::vl::Invocation inv);                   \
  static const ::vl::CommandRegistrar vl_reg_##NAME{{#NAME, ::vl::Runs::Async, nullptr, &vl_cmd_##NAME}}; \
  static ::asio::awaitable<::vl::Outcome> vl_cmd_##NAME([[maybe_unused]] ::vl::Invocation inv)
