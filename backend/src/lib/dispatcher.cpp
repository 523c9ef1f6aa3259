#include "lib/dispatcher.hpp"

#include <cstdio>
#include <exception>
#include <optional>

namespace vl {

namespace {

// The asynchronous path: however the task ends, its request is answered once.
asio::awaitable<void> run_async(const CommandSpec* spec, Invocation inv, Responder respond) {
  std::optional<Outcome> out;
  std::exception_ptr failure;
  try {
    out = co_await spec->async(std::move(inv));
  } catch (...) {
    failure = std::current_exception();
  }
  respond(failure ? answer_of_failure(spec->name, failure) : std::move(*out));
}

}  // namespace

Outcome answer_of_failure(std::string_view name, std::exception_ptr failure) {
  std::string fault;
  try {
    std::rethrow_exception(failure);
  } catch (const ArgError& e) {
    return Outcome::error(e.what());
  } catch (const CommandError& e) {
    return Outcome::error(e.what());
  } catch (const std::exception& e) {
    fault = "command " + std::string(name) + " failed: " + e.what();
  } catch (...) {
    fault = "command " + std::string(name) + " failed with an unknown exception";
  }
  std::fprintf(stderr, "vorlinde: %s\n", fault.c_str());
  return Outcome::error(fault);
}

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
    case Runs::Sync:
      req.respond(answer_of(spec->name, [&] { return spec->sync(inv); }));
      break;
    case Runs::Blocking:
      asio::post(app_.blocking_pool(), [spec, inv = std::move(inv), respond = std::move(req.respond)]() mutable {
        respond(answer_of(spec->name, [&] { return spec->sync(inv); }));
      });
      break;
    case Runs::Waits: {
      Responder respond = req.respond;
      bool started = app_.call_threads().start([spec, inv = std::move(inv), respond = std::move(req.respond)]() mutable {
        respond(answer_of(spec->name, [&] { return spec->sync(inv); }));
      });
      if (!started) respond(Outcome::error("command " + std::string(spec->name) + " failed: the program is ending"));
      break;
    }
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
