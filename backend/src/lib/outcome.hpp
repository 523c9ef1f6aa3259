// What every command answers: one JSON value, or one error sentence for the user.
#pragma once

#include "lib/json.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace vl {

class Outcome {
 public:
  // A null value; awaitables need a default-constructible result.
  Outcome() : Outcome(true, nullptr, {}) {}
  static Outcome value(Json v = nullptr) { return Outcome(true, std::move(v), {}); }
  static Outcome error(std::string text) { return Outcome(false, nullptr, std::move(text)); }

  bool ok() const { return ok_; }
  const Json& json() const { return value_; }
  const std::string& error_text() const { return error_; }

 private:
  Outcome(bool ok, Json v, std::string e) : ok_(ok), value_(std::move(v)), error_(std::move(e)) {}
  bool ok_;
  Json value_;
  std::string error_;
};

inline Outcome ok(Json v = nullptr) { return Outcome::value(std::move(v)); }
inline Outcome fail(std::string text) { return Outcome::error(std::move(text)); }

// Thrown from deep inside a command body to answer with an error text; the dispatcher turns it
// into the command's error answer. Use for user-facing failures only.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace vl
