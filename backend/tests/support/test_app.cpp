#include "support/test_app.hpp"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <future>
#include <unistd.h>

namespace vl::test {

void RecordingSink::emit(std::string_view name, const Json& payload) {
  if (tap_ && tap_(name, payload)) return;
  {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), payload});
  }
  cv_.notify_all();
}

std::vector<RecordedEvent> RecordingSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<RecordedEvent> RecordingSink::named(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

bool RecordingSink::wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                             std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return pred(events_); });
}

void RecordingSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

TestApp::TestApp(ShellServices* shell) {
  char tmpl[] = "/tmp/vorlinde-test-XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  app_ = std::make_unique<App>(sink_, shell ? *shell : headless_, dir_ / "data");
  register_managed_states(*app_);
  dispatcher_ = std::make_unique<Dispatcher>(*app_);
}

TestApp::~TestApp() {
  dispatcher_.reset();
  app_->shutdown();
  app_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Outcome TestApp::call(const std::string& name, Json args, std::chrono::milliseconds limit) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  Request req;
  req.name = name;
  req.payload = std::move(args);
  req.window = CallingWindow{"main", true};
  req.respond = [promise](const Outcome& o) { promise->set_value(o); };
  dispatcher_->submit(std::move(req));
  if (future.wait_for(limit) != std::future_status::ready) return Outcome::error("test: no answer in time");
  return future.get();
}

Outcome TestApp::call_text(const std::string& name, const std::string& json_text) {
  Request probe;
  probe.name = name;
  if (auto err = set_payload_from_text(probe, json_text)) return Outcome::error(*err);
  return call(name, std::move(probe.payload));
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/vorlinde-test-XXXXXX";
  path_ = ::mkdtemp(tmpl);
  ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
  auto p = path_ / name;
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

int sh(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string sh_out(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace vl::test
