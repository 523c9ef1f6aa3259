// A whole application without a window: the managed states, the runtime and a dispatcher, with
// every emitted event recorded. Commands are called exactly as the interface calls them.
#pragma once

#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "lib/states.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vl::test {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override;
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> named(std::string_view name) const;
  // Waits until `pred` holds over the recorded events, or the time runs out; returns pred's value.
  bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  void clear();
  // Events for which `tap` answers true go to it alone and are not recorded (a test's own view of
  // a stream too large to keep); set before the events begin.
  void set_tap(std::function<bool(std::string_view name, const Json& payload)> tap) { tap_ = std::move(tap); }

 private:
  std::function<bool(std::string_view, const Json&)> tap_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

class TestApp {
 public:
  // A fresh data folder under the system's temporary folder, removed afterwards.
  explicit TestApp(ShellServices* shell = nullptr);
  ~TestApp();

  App& app() { return *app_; }
  RecordingSink& sink() { return sink_; }
  const std::filesystem::path& data_dir() const { return dir_; }

  // Sends one request through the dispatcher as the interface does and waits for its answer.
  Outcome call(const std::string& name, Json args = Json::object(),
               std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The same with the payload given as JSON text (to test the strict parse).
  Outcome call_text(const std::string& name, const std::string& json_text);

 private:
  std::filesystem::path dir_;
  RecordingSink sink_;
  HeadlessShell headless_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// A fresh folder under /tmp (mode 0755, so peers running as other users can read it), removed
// with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file into the folder and answers its path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// `levels` arrays nested in one another, "[[...]]": a JSON value exactly that deep.
std::string nested_arrays(std::size_t levels);

// Runs a command line through /bin/sh for test set-up (namespaces, peers); returns the exit code.
int sh(const std::string& command);
// Output of a set-up command line.
std::string sh_out(const std::string& command);

}  // namespace vl::test
