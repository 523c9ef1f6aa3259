// A copy of the backend that handles vault secrets as the interface makes it, then holds still so
// that a test can read its memory:
//
//   vault_secrets <data folder> [<ssh port> <user> <file> [running]]
//
// Standard input, one per line: the master password, an SSH password and a configuration text
// (";" stands for a line break in it). With them, through the dispatcher: vault_init, vault_lock,
// vault_unlock, save_connection with the password, the loader that terminals use (the password
// opened and dropped), save_backup and list_backups with the configuration. With an SSH server on
// loopback, the connection is saved for it, and a backup is then made over SSH as the interface
// makes one: run_ssh_backup with `cat <file>`, its answer saved with save_backup. With `running`,
// the backup's command is `cat <file>; sleep 30` instead, and it is still running when the driver
// goes on. Then it prints "unlocked", waits for a line, runs vault_lock, prints
// "locked dumpable=<0|1>" (and with `running`, once the backup has answered, "backup: " and its
// error text, or "backup: answered") and waits for the end of standard input.
//
// The answers of the commands are wiped here once read, as the window's bridge must wipe what it
// sent to the page; the secrets are read with read(2) into a buffer that is wiped, never kept in
// argv or a stdio buffer.
#include "lib/dispatcher.hpp"
#include "lib/states.hpp"
#include "vault/vault.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace {

class SilentSink : public vl::EventSink {
 public:
  void emit(std::string_view, const vl::Json&) override {}
};

void wipe_json(vl::Json& j) {
  if (j.is_string()) {
    vl::wipe_text(j.get_ref<std::string&>());
  } else if (j.is_structured()) {
    for (auto& item : j) wipe_json(item);
  }
}

// Sends one request; the future tells whether it succeeded. `keep` receives a result text, if any,
// and `error` the error text.
std::future<bool> submit(vl::Dispatcher& d, const char* name, vl::Json payload, std::string* keep = nullptr,
                         std::string* error = nullptr) {
  vl::Request req;
  req.name = name;
  req.payload = std::move(payload);
  req.window = vl::CallingWindow{"main", true};
  auto done = std::make_shared<std::promise<bool>>();
  auto answered = done->get_future();
  req.respond = [name, keep, error, done](const vl::Outcome& o) {
    bool ok = o.ok();
    if (!ok) std::fprintf(stderr, "vault_secrets: %s: %s\n", name, o.error_text().c_str());
    if (!ok && error) *error = o.error_text();
    if (ok && keep && o.json().is_string()) *keep = o.json().get<std::string>();
    if (ok) wipe_json(const_cast<vl::Json&>(o.json()));
    done->set_value(ok);
  };
  d.submit(std::move(req));
  return answered;
}

// Sends one request and answers whether it succeeded.
bool call(vl::Dispatcher& d, const char* name, vl::Json payload, std::string* keep = nullptr) {
  return submit(d, name, std::move(payload), keep).get();
}

// A text on the heap, never in a string's inline buffer (which a move copies and leaves behind).
std::string heap_text(const char* p, std::size_t n) {
  std::string s;
  s.reserve(std::max<std::size_t>(n, 32));
  s.assign(p, n);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  vl::forbid_memory_dumps();
  const bool running = argc == 6 && std::string_view(argv[5]) == "running";
  if (argc != 2 && argc != 5 && !running) {
    std::fprintf(stderr, "usage: %s <data folder> [<ssh port> <user> <file> [running]]\n", argv[0]);
    return 2;
  }
  static char input[4096];
  std::size_t got = 0;
  int lines = 0;
  while (lines < 3 && got < sizeof input) {
    ssize_t n = ::read(0, input + got, 1);
    if (n <= 0) return 2;
    if (input[got] == '\n') ++lines;
    got += static_cast<std::size_t>(n);
  }
  const char* fields[3];
  std::size_t lengths[3];
  for (std::size_t i = 0, start = 0, f = 0; i < got; ++i)
    if (input[i] == '\n') {
      fields[f] = input + start;
      lengths[f++] = i - start;
      start = i + 1;
    }
  for (std::size_t i = 0; i < lengths[2]; ++i)
    if (input[fields[2] - input + i] == ';') input[fields[2] - input + i] = '\n';

  SilentSink sink;
  vl::HeadlessShell shell;
  {
    vl::App app(sink, shell, argv[1]);
    vl::register_managed_states(app);
    {
      vl::Dispatcher d(app);
      auto master = [&] { return vl::Json{{"master", heap_text(fields[0], lengths[0])}}; };
      bool ok = call(d, "vault_init", master()) && call(d, "vault_lock", vl::Json::object()) &&
                call(d, "vault_unlock", master());
      std::string id;
      const bool over_ssh = argc >= 5;
      vl::Json connection = {{"name", "memory test"},
                             {"protocol", "ssh"},
                             {"host", "127.0.0.1"},
                             {"port", over_ssh ? std::stoi(argv[2]) : 22},
                             {"username", over_ssh ? argv[3] : "admin"},
                             {"authKind", "password"}};
      ok = ok && call(d, "save_connection",
                      vl::Json{{"connection", connection}, {"secret", heap_text(fields[1], lengths[1])}}, &id);
      if (ok) {
        auto loaded = vl::get_connection_with_secrets(app.state<vl::VaultState>(), id);
        ok = loaded.ok() && loaded->secret && loaded->secret->size() == lengths[1];
      }
      ok = ok && call(d, "save_backup", vl::Json{{"connectionId", id}, {"configText", heap_text(fields[2], lengths[2])}}) &&
           call(d, "list_backups", vl::Json{{"connectionId", id}});
      std::future<bool> backup_running;
      std::string backup_error;
      if (running) {
        backup_running = submit(
            d, "run_ssh_backup",
            vl::Json{{"connectionId", id}, {"command", std::string("cat ") + argv[4] + "; sleep 30"}}, nullptr,
            &backup_error);
      } else if (over_ssh) {
        std::string backup;
        ok = ok && call(d, "run_ssh_backup", vl::Json{{"connectionId", id}, {"command", std::string("cat ") + argv[4]}},
                        &backup);
        ok = ok && call(d, "save_backup", vl::Json{{"connectionId", id}, {"configText", std::move(backup)}});
        vl::wipe_text(backup);
      }
      explicit_bzero(input, sizeof input);
      if (!ok) return 1;
      std::printf("unlocked\n");
      std::fflush(stdout);
      char c;
      while (::read(0, &c, 1) == 1 && c != '\n') {
      }
      call(d, "vault_lock", vl::Json::object());
      std::printf("locked dumpable=%d\n", ::prctl(PR_GET_DUMPABLE));
      std::fflush(stdout);
      if (running) {
        bool answered = backup_running.get();
        std::printf("backup: %s\n", answered ? "answered" : backup_error.c_str());
        std::fflush(stdout);
      }
      while (::read(0, &c, 1) == 1) {
      }
    }
    app.shutdown();
  }
  return 0;
}
