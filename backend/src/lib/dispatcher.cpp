#include "lib/dispatcher.hpp"

#include <exception>

namespace vl {

namespace {

// Runs a body and turns what it throws into its answer. Argument errors and command errors are
// answers; anything else escaping a body is a broken invariant.
template <class Fn>
Outcome guarded(std::string_view name, Fn&& fn) {
  try {
    return fn();
  } catch (const ArgError& e) {
    return Outcome::error(e.what());
  } catch (const CommandError& e) {
    return Outcome::error(e.what());
  } catch (const std::exception& e) {
    fatal(std::string("command ") + std::string(name) + " failed: " + e.what());
  } catch (...) {
    fatal(std::string("command ") + std::string(name) + " failed with an unknown exception");
  }
}

asio::awaitable<void> run_async(const CommandSpec* spec, Invocation inv, Responder respond) {
  Outcome out = Outcome::value();
  try {
    out = co_await spec->async(std::move(inv));
  } catch (const ArgError& e) {
    out = Outcome::error(e.what());
  } catch (const CommandError& e) {
    out = Outcome::error(e.what());
  } catch (const std::exception& e) {
    fatal(std::string("command ") + std::string(spec->name) + " failed: " + e.what());
  }
  respond(out);
}

}  // namespace

std::optional<std::string> set_payload_from_text(Request& req, std::string_view text) {
  std::string err;
  std::string argument;
  auto parsed = parse_json_strict(text, &err, &argument);
  if (!parsed) {
    // A repeated key is an error of the argument that holds it (the record, for a nested one).
    if (!argument.empty()) return "invalid args `" + argument + "` for command `" + req.name + "`: " + err;
    return "invalid args for command `" + req.name + "`: " + err;
  }
  req.payload = std::move(*parsed);
  req.payload_is_bytes = false;
  return std::nullopt;
}

Dispatcher::Dispatcher(App& app) : app_(app), thread_([this] { worker(); }) {}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

bool Dispatcher::invoke(Request& req) {
  const CommandSpec* spec = find_command(req.name);
  if (!spec) return false;
  Invocation inv(spec->name, std::move(req.payload), req.payload_is_bytes, app_, std::move(req.window));
  switch (spec->runs) {
    case Runs::Sync: {
      Outcome out = guarded(spec->name, [&] { return spec->sync(inv); });
      req.respond(out);
      break;
    }
    case Runs::Blocking:
      asio::post(app_.blocking_pool(), [spec, inv = std::move(inv), respond = std::move(req.respond)]() mutable {
        Outcome out = guarded(spec->name, [&] { return spec->sync(inv); });
        respond(out);
      });
      break;
    case Runs::Async:
      asio::co_spawn(app_.io(), run_async(spec, std::move(inv), std::move(req.respond)), asio::detached);
      break;
  }
  return true;
}

void Dispatcher::submit(Request req) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(req));
  }
  cv_.notify_one();
}

void Dispatcher::worker() {
  for (;;) {
    Request req;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      req = std::move(queue_.front());
      queue_.pop_front();
    }
    std::string name = req.name;
    Responder respond = req.respond;
    if (!invoke(req)) respond(Outcome::error("Command " + name + " not found"));
  }
}

}  // namespace vl
