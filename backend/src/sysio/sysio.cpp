// Small desktop commands: saving a file where the user picks, the clipboard, printing, and the
// permission questions (which have one answer on this platform).
#include "lib/command.hpp"
#include "sysio/file_write.hpp"

#include <filesystem>
#include <string_view>

namespace vl {

namespace {

// Shows the save dialog (on the window's thread, waited for on the blocking pool) and writes
// the content to the chosen path. True when written, false when the user cancelled.
asio::awaitable<Outcome> save_with_dialog(App& app, std::string filename, std::string content) {
  // Callables stay in named locals across each co_await (see on_blocking_pool).
  auto ask = [&app, filename] { return app.shell().save_dialog(filename, {}); };
  std::optional<std::filesystem::path> chosen = co_await on_blocking_pool(app, std::move(ask));
  if (!chosen) co_return ok(false);
  auto write = [path = *chosen, &content] { return write_file_atomically(path, content); };
  std::optional<std::string> err = co_await on_blocking_pool(app, std::move(write));
  if (err) co_return fail(*err);
  co_return ok(true);
}

constexpr std::string_view kNotRequired = "notRequired";

}  // namespace

VL_COMMAND_ASYNC(save_text_file) {
  App& app = inv.app();
  std::string filename = inv.text("filename", TextUse::Path);
  std::string contents = inv.text("contents");
  auto saving = save_with_dialog(app, std::move(filename), std::move(contents));
  Outcome out = co_await std::move(saving);
  co_return out;
}

VL_COMMAND_ASYNC(save_binary_file) {
  App& app = inv.app();
  std::string filename = inv.text("filename", TextUse::Path);
  std::vector<std::uint8_t> data = inv.bytes("data");
  std::string content(data.begin(), data.end());
  auto saving = save_with_dialog(app, std::move(filename), std::move(content));
  Outcome out = co_await std::move(saving);
  co_return out;
}

// The clipboard belongs to the window's thread, which the call waits for (and, where a clipboard
// manager takes the text, for that program): it waits on the blocking pool.
VL_COMMAND_BLOCKING(copy_text) {
  App& app = inv.app();
  std::string text = inv.text("text");
  app.shell().set_clipboard_text(text);
  return ok();
}

// Printing goes through the web view of the calling window. The interface normally prints with
// the page's own print function; this opens the same dialog.
VL_COMMAND_SYNC(print_page) {
  const CallingWindow& window = inv.window();
  if (!window.is_main_webview) return fail("current webview is not a webview window");
  inv.app().shell().print_window(window.label);
  return ok();
}

// This platform has no location-privacy page in its settings, so there is nothing to open; the
// answer is null as it is whenever the page cannot be opened.
VL_COMMAND_SYNC(open_privacy_settings) { return ok(); }

// Wi-Fi scans and the other tools need no per-app permission here.
VL_COMMAND_SYNC(check_permission) {
  (void)inv.text("permission");
  return ok(std::string(kNotRequired));
}

VL_COMMAND_SYNC(request_permission) {
  (void)inv.app();
  (void)inv.text("permission");
  return ok(std::string(kNotRequired));
}

}  // namespace vl
