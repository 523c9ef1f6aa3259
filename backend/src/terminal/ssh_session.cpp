#include "terminal/sessions.hpp"
#include "terminal/ssh_client.hpp"

namespace vl {

RemoteTarget::~RemoteTarget() { wipe_secrets(); }
void RemoteTarget::wipe_secrets() {
  wipe(secret);
  wipe(key_passphrase);
}

namespace {


struct SetupResult {
  SshWait wait = SshWait::Done;
  std::string message;  // with Failed
};

SetupResult fail_with(SshWait w, std::string message) { return {w, w == SshWait::Failed ? std::move(message) : ""}; }

SetupResult ssh_setup(SshClient& client, const PaneEmitter& emitter, RemoteTarget& target,
                      const std::filesystem::path& known_hosts) {
  std::string host_port = host_port_text(target.host, target.port);
  auto check = [&](const std::string& fingerprint) {
    auto r = check_host_key(host_port, fingerprint, known_hosts, [&](const HostKeyCheck& c) {
      if (c.verdict == HostKeyVerdict::Match) return;
      Json ev{{"host", host_port}, {"status", std::string(verdict_status(c.verdict))}, {"got", c.got}};
      if (c.verdict == HostKeyVerdict::Changed) ev["expected"] = c.expected;
      if (c.verdict == HostKeyVerdict::PinFailed) ev["message"] = c.message;
      emitter.emit_pane_event("terminal://hostkey", std::move(ev));
    });
    return r.accept;
  };
  // libssh takes these as C strings, which would end at a NUL: a stored connection holding one
  // (from an imported vault, say) would reach another host or account than the one it shows.
  for (const std::string* text : {&target.host, &target.username})
    if (text->find('\0') != std::string::npos)
      return fail_with(SshWait::Failed, "Connection failed: the connection's host or user name holds a NUL character");
  if (auto w = client.connect(target.host, target.port, check); w != SshWait::Done)
    return fail_with(w, "Connection failed: " + client.error());

  SshWait w = SshWait::Failed;
  const std::string& kind = target.auth_kind;
  if (kind == "none") {
    w = client.auth_none(target.username);
  } else if (kind == "password") {
    std::string password = target.secret.value_or("");
    wipe(target.secret);
    w = client.auth_password(target.username, password);
    wipe(password);
  } else if (kind == "key") {
    std::optional<std::string> passphrase;
    if (target.key_passphrase && !target.key_passphrase->empty()) passphrase = target.key_passphrase;
    std::string text = target.secret.value_or("");
    DecodedKey key = decode_private_key(text, passphrase);
    wipe(passphrase);
    if (!key.key) {
      auto message = key_error_message(text, target.key_passphrase && !target.key_passphrase->empty(), key.error);
      wipe(text);
      return {SshWait::Failed, message};
    }
    wipe(text);
    w = client.auth_key(target.username, key);
  } else {
    return {SshWait::Failed, "Unknown auth method '" + kind + "'"};
  }
  if (w != SshWait::Done) return fail_with(w, "Authentication failed");

  if (auto ow = client.open_session_channel(); ow != SshWait::Done)
    return fail_with(ow, "Could not open channel: " + client.error());
  // Refusals of the terminal or the shell are not set-up failures: the channel then ends.
  if (auto pw = client.request_pty("xterm-256color", 80, 24); pw == SshWait::TimedOut || pw == SshWait::Abandoned)
    return {pw, {}};
  if (auto sw = client.request_shell(); sw == SshWait::TimedOut || sw == SshWait::Abandoned) return {sw, {}};
  return {SshWait::Done, {}};
}

SetupEnd setup_end(SshWait wait) {
  switch (wait) {
    case SshWait::Done: return SetupEnd::Connected;
    case SshWait::TimedOut: return SetupEnd::TimedOut;
    case SshWait::Abandoned: return SetupEnd::Abandoned;
    case SshWait::Failed: break;
  }
  return SetupEnd::Failed;
}

}  // namespace

void ssh_session(PaneEmitter emitter, InputReceiver input, SessionShared shared, RemoteTarget target,
                 std::filesystem::path known_hosts) {
  SshClient client;
  client.set_deadline(Clock::now() + kConnectDeadline);
  client.set_interrupt(input.wait_fd(), [&] { return discard_input(input); });

  auto end = [&] {
    shared.alive->store(false);
    input.close();
  };

  SetupResult setup = ssh_setup(client, emitter, target, known_hosts);
  target.wipe_secrets();
  if (end_unless_connected(setup_end(setup.wait), setup.message, emitter, shared, input)) return;

  client.set_deadline(Clock::time_point::max());
  client.set_interrupt(input.wait_fd(), {});
  shared.alive->store(true);
  emitter.emit_terminal_connected();
  OutputBatcher batcher(emitter, shared.scrollback);
  client.on_channel_data([&](const char* data, std::size_t len) { batcher.append(std::string_view(data, len)); });

  const InputHandlers handlers{[&](const std::string& bytes) { client.write(bytes); },
                               [&](std::uint16_t cols, std::uint16_t rows) { client.change_window(cols, rows); }};
  for (bool open = true; open;) {
    auto wait = batcher.tick();
    bool interrupted = false;
    if (PaneFlow* flow = emitter.flow(); flow && !flow->may_read())
      interrupted = wait_for_view(input, *flow, wait);  // the channel's window fills and the server waits
    else
      open = client.poll_channel(wait, &interrupted);
    if (interrupted && !forward_input(input, handlers)) open = false;
  }
  batcher.flush();
  client.on_channel_data({});
  end();
  emitter.emit_terminal_closed(client.end_reason());
}

}  // namespace vl
