#include "lib/app.hpp"

#include <csignal>
#include <sys/stat.h>

namespace vl {

App::App(EventSink& events, ShellServices& shell, std::filesystem::path data_dir, unsigned io_threads,
         unsigned blocking_threads)
    : events_(&events),
      shell_(&shell),
      data_dir_(std::move(data_dir)),
      io_pool_(io_threads),
      blocking_pool_(blocking_threads) {
  // A peer that closes its end must fail our write with EPIPE, not end the whole program.
  std::signal(SIGPIPE, SIG_IGN);
}

App::~App() { shutdown(); }

const std::filesystem::path& App::data_dir() {
  std::call_once(data_dir_once_, [this] {
    std::error_code ec;
    std::filesystem::create_directories(data_dir_, ec);
    ::chmod(data_dir_.c_str(), 0700);
  });
  return data_dir_;
}

void App::shutdown() {
  std::call_once(shutdown_once_, [this] {
    // Sessions first, while the runtime they may still hand work to is running.
    std::vector<std::function<void()>> stops;
    {
      std::lock_guard lock(states_mu_);
      stops = session_stops_;
    }
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) (*it)();
    call_threads_.close();
    io_pool_.stop();
    blocking_pool_.stop();
    io_pool_.join();
    blocking_pool_.join();
  });
}

}  // namespace vl
