// The desktop shell on GTK 3 and WebKitGTK: one window per configured window (the program has
// one, "main") holding a web view that shows the embedded interface from the app's own scheme,
// the bridge between the page and the program, event delivery, dialogs, clipboard and printing.
#pragma once

#include "lib/dispatcher.hpp"
#include "lib/run.hpp"
#include "shell/plugins.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace vl::shell {

struct GtkShellOptions {
  std::vector<std::string> argv;  // the whole command line, for a restart
  bool automation = false;        // let WebKitWebDriver drive the window
};

class GtkShell final : public DesktopShell {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;

  // Whether a display can be opened; initialises GTK when it can.
  static bool init_display();

  // DesktopShell
  void create_builder() override;
  void add_plugin(std::string_view name) override;
  void set_invoke_handler(Dispatcher& dispatcher, App& app) override;
  void set_setup_hook(SetupHook hook) override;
  std::optional<std::string> build(const AppContext& context, const LaunchInfo& launch) override;
  void run_event_loop() override;

  // EventSink
  void emit(std::string_view name, const Json& payload) override;

  // ShellServices
  std::optional<std::filesystem::path> save_dialog(const std::string& default_name,
                                                   const std::vector<FileFilter>& filters) override;
  std::optional<std::filesystem::path> open_dialog(const std::vector<FileFilter>& filters) override;
  void set_clipboard_text(const std::string& text) override;
  bool print_window(const std::string& window_label) override;
  bool open_external(const std::string& url) override;

  // Used by the GLib callbacks.
  struct Impl;

 private:
  // Shared so that work queued for the window's thread can hold it weakly: whatever runs after
  // the shell has gone finds nothing and does nothing.
  std::shared_ptr<Impl> impl_;
};

// Z85 text of bytes whose count is a multiple of four.
std::string z85_encode(const std::uint8_t* data, std::size_t size);

}  // namespace vl::shell
