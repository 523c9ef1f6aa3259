// The program's entry: checks that there is a display to show the window on, then hands over
// to `run`, which never returns.
#include "config/asset_table.hpp"
#include "lib/run.hpp"
#include "shell/gtk_shell.hpp"
#include "vault/vault.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  vl::forbid_memory_dumps();
  std::vector<std::string> args(argv + 1, argv + argc);
  vl::shell::GtkShellOptions options;
  options.argv.assign(argv, argv + argc);
  for (const auto& a : args)
    if (a == "--automation") options.automation = true;

  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) {
    std::fprintf(stderr,
                 "vorlinde: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Start it from a desktop session, or under a virtual display: xvfb-run -a %s\n",
                 argv[0]);
    return 1;
  }
  if (!vl::shell::GtkShell::init_display()) {
    std::fprintf(stderr, "vorlinde: cannot open the display %s.\n", x11 && *x11 ? x11 : (wayland ? wayland : ""));
    return 1;
  }

  static vl::shell::GtkShell shell(std::move(options));
  vl::run(shell, vl::embedded_assets(), args);
}
