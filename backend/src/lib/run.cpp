#include "lib/run.hpp"

#include "lib/dispatcher.hpp"
#include "lib/fatal.hpp"
#include "lib/states.hpp"
#include "platform/shell_deeplink.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vl {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  const AssetTable* assets;
  std::optional<AppContext> result;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = build_app_context(*job->assets);
  } catch (const std::exception& e) {
    fatal(std::string("failed to build the application context: ") + e.what());
  }
  return nullptr;
}

}  // namespace

std::filesystem::path app_data_dir() { return xdg_data_home() / std::string(kApplicationId); }

AppContext build_context_on_thread(const AssetTable& assets) {
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, &build_context_thread, &job) != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  if (pthread_join(thread, nullptr) != 0 || !job.result) fatal("the context-building thread ended without a result");
  return std::move(*job.result);
}

std::optional<std::string> setup_deep_links(const AppConfig& config) {
  if (config.deep_link_schemes.empty()) return std::nullopt;
  std::string err;
  auto exe = executable_path(&err);
  if (!exe) return err;
  DeepLinkTarget target{*exe, config.identifier, config.product_name, xdg_data_home(), xdg_config_home()};
  return register_url_schemes(config.deep_link_schemes, target);
}

void run(DesktopShell& shell, const AssetTable& assets, const std::vector<std::string>& args) {
  shell.create_builder();
  for (auto name : {"opener", "dialog", "fs", "clipboard-manager", "deep-link"}) shell.add_plugin(name);

  // The application handle outlives the event loop: the process ends from inside the loop.
  static App app(shell, shell, app_data_dir());
  register_managed_states(app);

  for (auto name : {"updater", "process"}) shell.add_plugin(name);

  static Dispatcher dispatcher(app);
  static AppContext context;
  shell.set_invoke_handler(dispatcher, app);
  shell.set_setup_hook([] { return setup_deep_links(context.config); });

  context = build_context_on_thread(assets);

  LaunchInfo launch{args, start_url_from_args(args, context.config.deep_link_schemes)};
  if (auto err = shell.build(context, launch)) fatal("error while running application: " + *err);

  shell.run_event_loop();

  // The loop has ended: the process ends with it. Sessions and their threads end with the
  // process; nothing is unwound.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace vl
