// A whole application without a window for the targets that go through the dispatcher: the
// managed states, a headless shell (every dialog answers "cancelled") and a data folder of its own.
#pragma once

#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "lib/states.hpp"
#include "support.hpp"

#include <chrono>
#include <future>
#include <memory>

namespace vl::fuzz {

class NullSink : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
};

class AppHarness {
 public:
  explicit AppHarness(std::filesystem::path data_dir) {
    app_ = std::make_unique<App>(sink_, shell_, std::move(data_dir), 1, 2);
    register_managed_states(*app_);
    dispatcher_ = std::make_unique<Dispatcher>(*app_);
  }
  ~AppHarness() {
    dispatcher_.reset();
    app_->shutdown();
  }
  App& app() { return *app_; }

  // VORLINDE_FUZZ_SHOW=1 prints every answer, for running a target over a few inputs by hand.
  static bool show_answers() {
    static const bool show = std::getenv("VORLINDE_FUZZ_SHOW") != nullptr;
    return show;
  }

  // One call as the interface makes it, arguments given as JSON text. Every call is answered, and
  // a body that throws anything but an argument or command error is a fault.
  Outcome call(const std::string& name, std::string_view args_text) {
    Request req;
    req.name = name;
    req.window = CallingWindow{"main", true};
    if (auto err = set_payload_from_text(req, args_text)) return Outcome::error(*err);
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    auto answers = std::make_shared<int>(0);
    req.respond = [promise, answers](const Outcome& o) {
      if (++*answers > 1) broken("a call was answered twice");
      promise->set_value(o);
    };
    if (!dispatcher_->invoke(req)) return Outcome::error("not a command");
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) broken("a call was never answered");
    Outcome out = future.get();
    if (show_answers())
      std::fprintf(stderr, "%s -> %s\n", name.c_str(),
                   out.ok() ? bridge_text(out.json()).c_str() : ("error: " + out.error_text()).c_str());
    if (!out.ok() && out.error_text().starts_with("command " + name + " failed"))
      broken("a command body threw something other than an argument or command error");
    return out;
  }

 private:
  NullSink sink_;
  HeadlessShell shell_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace vl::fuzz
