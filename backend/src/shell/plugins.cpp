#include "shell/plugins.hpp"

#include "lib/command.hpp"
#include "lib/text.hpp"
#include "sysio/file_write.hpp"

namespace vl::shell {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Small registries

std::uint32_t ResourceTable::add(std::shared_ptr<void> object) {
  std::lock_guard lock(mu_);
  std::uint32_t rid = next_++;
  objects_[rid] = std::move(object);
  return rid;
}

bool ResourceTable::close(std::uint32_t rid) {
  std::lock_guard lock(mu_);
  return objects_.erase(rid) != 0;
}

std::shared_ptr<void> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lock(mu_);
  auto it = objects_.find(rid);
  return it == objects_.end() ? nullptr : it->second;
}

std::uint64_t ListenerRegistry::listen(const std::string& event) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_++;
  by_id_[id] = event;
  ++counts_[event];
  return id;
}

void ListenerRegistry::unlisten(const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end() || it->second != event) return;
  by_id_.erase(it);
  auto c = counts_.find(event);
  if (c != counts_.end() && --c->second == 0) counts_.erase(c);
}

bool ListenerRegistry::has_listeners(std::string_view event) const {
  std::lock_guard lock(mu_);
  return counts_.find(event) != counts_.end();
}

void ListenerRegistry::clear() {
  std::lock_guard lock(mu_);
  by_id_.clear();
  counts_.clear();
}

fs::path WriteGrants::normal(const fs::path& p) { return fs::absolute(p).lexically_normal(); }

void WriteGrants::allow(const fs::path& path) {
  std::lock_guard lock(mu_);
  paths_.insert(normal(path));
}

std::optional<fs::path> WriteGrants::granted(const fs::path& path) const {
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  fs::path n = normal(path);
  std::lock_guard lock(mu_);
  if (!paths_.count(n)) return std::nullopt;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Handlers

namespace {

std::string file_url(const fs::path& p) { return "file://" + percent_encode(p.string(), "/"); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string percent_decoded_lower(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(lower(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16))));
      i += 2;
    } else {
      out.push_back(lower(s[i]));
    }
  }
  return out;
}

std::vector<FileFilter> read_filters(Invocation& inv, const Json& options) {
  std::vector<FileFilter> out;
  auto it = options.find("filters");
  if (it == options.end() || it->is_null()) return out;
  if (!it->is_array()) throw ArgError("invalid args `options` for command `" + std::string(inv.command()) +
                                      "`: filters must be a list");
  for (const auto& f : *it) {
    FileFilter filter;
    if (f.contains("name") && f["name"].is_string()) filter.name = f["name"].get<std::string>();
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& e : f["extensions"])
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
    out.push_back(std::move(filter));
  }
  return out;
}

}  // namespace

bool openable_link(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F) return false;
  std::string scheme;
  for (char c : url.substr(0, url.find(':'))) scheme.push_back(lower(c));
  std::string_view rest = url.substr(std::min(url.size(), scheme.size() + 1));
  if (scheme == "http" || scheme == "https") {
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    return !rest.empty() && rest.find_first_of("/?#") != 0;
  }
  if (scheme == "mailto") {
    // A field must not hide another one in escapes that a mail program may decode first.
    auto plain = [](std::string_view part) {
      return percent_decoded_lower(part).find_first_of("?&") == std::string::npos;
    };
    auto q = rest.find('?');
    if (!plain(rest.substr(0, q))) return false;
    if (q == std::string_view::npos) return true;
    std::string_view query = rest.substr(q + 1);
    while (true) {
      auto amp = query.find('&');
      std::string_view field = query.substr(0, amp);
      auto eq = field.find('=');
      std::string name = percent_decoded_lower(field.substr(0, eq));
      if (name != "to" && name != "cc" && name != "bcc" && name != "subject" && name != "body") return false;
      if (eq != std::string_view::npos && !plain(field.substr(eq + 1))) return false;
      if (amp == std::string_view::npos) return true;
      query.remove_prefix(amp + 1);
    }
  }
  if (scheme == "tel") {
    if (rest.empty()) return false;
    for (char c : rest)
      if (!std::isdigit(static_cast<unsigned char>(c)) && std::string_view("+-.()*#,;").find(c) == std::string_view::npos)
        return false;
    return true;
  }
  return false;
}

PluginHost::PluginHost(App& app, const Capability& capability, LaunchInfo launch, UpdaterSettings updater,
                       std::function<void()> restart)
    : app_(app),
      capability_(capability),
      launch_(std::move(launch)),
      updater_(std::move(updater)),
      restart_(std::move(restart)) {}

void PluginHost::enable(std::string_view plugin) { enabled_.insert(std::string(plugin)); }

void PluginHost::deep_link_registration_failed(std::string reason) {
  std::lock_guard lock(registration_mu_);
  registration_error_ = std::move(reason);
}

Outcome PluginHost::call(const PluginCall& call) {
  if (auto refused = capability_.check(call.name, call.window_label, call.local)) return fail(*refused);

  // "plugin:<plug-in>|<command>"
  std::string_view rest = std::string_view(call.name).substr(std::string_view("plugin:").size());
  auto bar = rest.find('|');
  std::string_view plugin = rest.substr(0, bar);
  std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  Outcome not_found = fail("Command " + call.name + " not found");
  if (!enabled_.count(plugin)) return not_found;

  Invocation inv(call.name, call.args, false, app_, CallingWindow{call.window_label, true});
  try {
    if (plugin == "event") {
      if (command == "listen") {
        std::string event = inv.text("event");
        (void)inv.u32("handler");
        return ok(listeners_.listen(event));
      }
      if (command == "unlisten") {
        std::string event = inv.text("event");
        std::uint64_t id = inv.u64("eventId");
        listeners_.unlisten(event, id);
        return ok();
      }
    } else if (plugin == "opener") {
      if (command == "open_url") {
        std::string url = inv.text("url", TextUse::Url);
        if (inv.opt_text("with")) return fail("Opening a URL with a named program is not supported");
        if (!capability_.url_in_opener_scope(url) || !openable_link(url)) return fail("Not allowed to open url " + url);
        if (!app_.shell().open_external(url)) return fail("Failed to open " + url);
        return ok();
      }
      if (command == "reveal_item_in_dir") {
        fs::path path = inv.text("path", TextUse::Path);
        std::error_code ec;
        if (!path.is_absolute() || !fs::exists(path, ec)) return fail("Path not found: " + path.string());
        // Only what the program saved in this run (exports, backups, reports) is shown.
        if (!written_in_this_run(path)) return fail("Not allowed to reveal " + path.string());
        fs::path real = fs::canonical(path, ec);
        if (ec) return fail("Path not found: " + path.string());
        if (!app_.shell().open_external(file_url(real.parent_path()))) return fail("Failed to reveal " + path.string());
        return ok();
      }
    } else if (plugin == "dialog") {
      if (command == "save") {
        Json options = Json::object();
        if (call.args.is_object() && call.args.contains("options") && call.args["options"].is_object())
          options = call.args["options"];
        std::string default_path;
        if (options.contains("defaultPath") && options["defaultPath"].is_string())
          default_path = options["defaultPath"].get<std::string>();
        auto filters = read_filters(inv, options);
        auto chosen = app_.shell().save_dialog(default_path, filters);
        if (!chosen) return ok();
        writes_.allow(*chosen);
        return ok(chosen->string());
      }
    } else if (plugin == "fs") {
      if (command == "write_file") {
        fs::path path = inv.text("path", TextUse::Path);
        auto data = inv.bytes("data");
        auto target = writes_.granted(path);
        if (!target)
          return fail("forbidden path: " + path.string() + " (only a path chosen in the save dialog may be written)");
        if (auto err = write_file_atomically(*target, std::string_view(reinterpret_cast<const char*>(data.data()), data.size())))
          return fail(*err);
        return ok();
      }
    } else if (plugin == "process") {
      if (command == "restart") {
        restart_();
        return fail("Failed to restart the program");
      }
    } else if (plugin == "deep-link") {
      if (command == "get_current") {
        if (!launch_.start_url) return ok();
        return ok(Json::array({*launch_.start_url}));
      }
      if (command == "registration") {
        std::lock_guard lock(registration_mu_);
        Json out = Json::object();
        out["registered"] = !registration_error_.has_value();
        out["error"] = registration_error_ ? Json(*registration_error_) : Json();
        return ok(std::move(out));
      }
    } else if (plugin == "resources") {
      if (command == "close") {
        std::uint32_t rid = inv.u32("rid");
        if (!resources_.close(rid)) return fail("Resource id " + std::to_string(rid) + " is not valid");
        return ok();
      }
    } else if (plugin == "updater") {
      if (command == "check") {
        auto update = check_for_update(updater_);
        if (!update) return ok();
        auto held = std::make_shared<AvailableUpdate>(std::move(*update));
        std::uint32_t rid = resources_.add(held);
        return ok(update_metadata_json(*held, rid));
      }
      if (command == "download_and_install") {
        std::uint32_t rid = inv.u32("rid");
        auto held = std::static_pointer_cast<AvailableUpdate>(resources_.get(rid));
        if (!held) return fail("Resource id " + std::to_string(rid) + " is not valid");
        // The interface attaches no handler to the progress channel, so progress is not sent.
        download_and_install(updater_, *held);
        return ok();
      }
    }
  } catch (const ArgError& e) {
    return fail(e.what());
  } catch (const CommandError& e) {
    return fail(e.what());
  }
  return not_found;
}

}  // namespace vl::shell
