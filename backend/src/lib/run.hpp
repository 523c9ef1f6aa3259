// The program's start: assembles the application around a desktop shell and hands the main
// thread to the shell's event loop. Never returns.
#pragma once

#include "config/context.hpp"
#include "lib/app.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

class Dispatcher;

// What the program is started with, as the shell needs it.
struct LaunchInfo {
  std::vector<std::string> args;          // the arguments after the program's name
  std::optional<std::string> start_url;   // the deep link the program was started with
};

// The desktop shell as `run` drives it. The shell is also the application's event sink (events
// go to every window) and the provider of dialogs, clipboard and printing.
class DesktopShell : public EventSink, public ShellServices {
 public:
  // Returns the error text of the failing operation, or nullopt on success.
  using SetupHook = std::function<std::optional<std::string>()>;

  // Starts a new builder; draws the per-run invoke key.
  virtual void create_builder() = 0;
  // Enables one plug-in by name ("opener", "dialog", "fs", "clipboard-manager", "deep-link",
  // "updater", "process").
  virtual void add_plugin(std::string_view name) = 0;
  // Every request that is not a plug-in command goes to this dispatcher.
  virtual void set_invoke_handler(Dispatcher& dispatcher, App& app) = 0;
  virtual void set_setup_hook(SetupHook hook) = 0;
  // Builds the application from the context (adds the built-in plug-ins); the error on failure.
  virtual std::optional<std::string> build(const AppContext& context, const LaunchInfo& launch) = 0;
  // Runs the event loop on the calling thread. When the loop is ready the shell creates the
  // configured windows and then calls the setup hook; a failing hook is reported (on standard
  // error and to the page through the deep-link plug-in), never fatal. Returns when the loop ends.
  virtual void run_event_loop() = 0;
};

// The data folder: $XDG_DATA_HOME/<application identifier>.
std::filesystem::path app_data_dir();

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_context_on_thread(const AssetTable& assets);

// The setup hook's work: registers the deep-link schemes for the current user.
std::optional<std::string> setup_deep_links(const AppConfig& config);

[[noreturn]] void run(DesktopShell& shell, const AssetTable& assets, const std::vector<std::string>& args);

}  // namespace vl
