// The shell's plug-in commands ("plugin:<plug-in>|<command>"): the capability check and the
// routing to each plug-in's handler, in one place. Handlers may block (dialogs), so calls are
// made off the window's thread.
#pragma once

#include "config/capability.hpp"
#include "lib/app.hpp"
#include "lib/outcome.hpp"
#include "lib/run.hpp"
#include "updater/updater.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vl::shell {

// Objects the interface holds by a numeric id (an update found by the updater, for example).
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> object);
  // False when no object has that id.
  bool close(std::uint32_t rid);
  std::shared_ptr<void> get(std::uint32_t rid) const;

 private:
  mutable std::mutex mu_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<void>> objects_;
};

// Event names the page listens to, by listener id. Events nobody listens to are not delivered.
class ListenerRegistry {
 public:
  std::uint64_t listen(const std::string& event);
  void unlisten(const std::string& event, std::uint64_t id);
  bool has_listeners(std::string_view event) const;
  // The page was replaced: its listeners are gone.
  void clear();

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::string> by_id_;
  std::map<std::string, std::size_t, std::less<>> counts_;
};

// Paths the save dialog returned in this run: the only ones the file-write plug-in may write.
class WriteGrants {
 public:
  void allow(const std::filesystem::path& path);
  // The granted path that `path` names (compared after removing "." and ".." lexically), or
  // nullopt. Writes go to the returned path, never through the caller's spelling of it.
  std::optional<std::filesystem::path> granted(const std::filesystem::path& path) const;

 private:
  static std::filesystem::path normal(const std::filesystem::path& p);
  mutable std::mutex mu_;
  std::set<std::filesystem::path> paths_;
};

// Whether the desktop may be handed this address: the kinds of link the program itself has. Web
// addresses with a host; mail addresses with only the fields of a plain message (to, cc, bcc,
// subject, body), never one that asks the mail program to attach a file; telephone numbers.
bool openable_link(std::string_view url);

struct PluginCall {
  std::string name;           // full name as called
  Json args = Json::object();
  std::string window_label;   // "main"
  bool local = true;          // the calling page is the app's own
};

class PluginHost {
 public:
  // `restart` replaces the running program with a new copy (never returns when it works).
  PluginHost(App& app, const Capability& capability, LaunchInfo launch, UpdaterSettings updater,
             std::function<void()> restart);

  // Enables a plug-in by name; calls to plug-ins that are not enabled are unknown.
  void enable(std::string_view plugin);

  // Checks the capability, then runs the plug-in command. May block; never call it on the
  // window's thread.
  Outcome call(const PluginCall& call);

  // The deep links could not be registered at start (the reason); the deep-link plug-in's
  // `registration` answers it. Any thread.
  void deep_link_registration_failed(std::string reason);

  ListenerRegistry& listeners() { return listeners_; }
  WriteGrants& write_grants() { return writes_; }
  ResourceTable& resources() { return resources_; }

 private:
  App& app_;
  const Capability& capability_;
  LaunchInfo launch_;
  UpdaterSettings updater_;
  std::function<void()> restart_;
  std::set<std::string, std::less<>> enabled_;
  ListenerRegistry listeners_;
  WriteGrants writes_;
  ResourceTable resources_;
  std::mutex registration_mu_;
  std::optional<std::string> registration_error_;
};

}  // namespace vl::shell
