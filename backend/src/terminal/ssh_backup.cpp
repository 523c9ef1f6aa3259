// run_ssh_backup: one command over SSH for a saved connection, its whole output as text.
#include "lib/command.hpp"
#include "platform/process.hpp"
#include "terminal/ssh_client.hpp"
#include "terminal/terminal.hpp"
#include "vault/vault.hpp"

namespace vl {

namespace {

Outcome run_ssh_backup(App& app, VaultState& vault, const std::string& connection_id, const std::string& command) {
  auto loaded = get_connection_with_secrets(vault, connection_id);
  if (!loaded) return fail(loaded.error());
  RemoteTarget target = remote_target_of(std::move(loaded.value()));

  const std::string timed_out = "Connection timed out after 15s";
  SshClient client;
  client.set_deadline(Clock::now() + kConnectDeadline);
  std::string host_port = host_port_text(target.host, target.port);
  auto store = known_hosts_path(app);
  auto check = [&](const std::string& fingerprint) { return check_host_key(host_port, fingerprint, store).accept; };

  switch (client.connect(target.host, target.port, check)) {
    case SshWait::Done: break;
    case SshWait::TimedOut: return fail(timed_out);
    default: return fail("Connection failed: " + client.error());
  }

  SshWait auth = SshWait::Failed;
  if (target.auth_kind == "password") {
    std::string password = target.secret.value_or("");
    target.wipe_secrets();
    auth = client.auth_password(target.username, password);
    wipe(password);
  } else if (target.auth_kind == "key") {
    std::optional<std::string> passphrase;
    if (target.key_passphrase && !target.key_passphrase->empty()) passphrase = target.key_passphrase;
    DecodedKey key = decode_private_key(target.secret.value_or(""), passphrase);
    wipe(passphrase);
    target.wipe_secrets();
    if (key.key) auth = client.auth_key(target.username, key);
  }
  target.wipe_secrets();
  if (auth == SshWait::TimedOut) return fail(timed_out);
  if (auth != SshWait::Done) return fail("Authentication failed");

  if (auto w = client.open_session_channel(); w != SshWait::Done)
    return fail(w == SshWait::TimedOut ? timed_out : "Failed to open channel: " + client.error());
  std::string output;
  client.on_channel_data([&](const char* data, std::size_t len) { output.append(data, len); });
  if (auto w = client.request_exec(command); w != SshWait::Done)
    return fail(w == SshWait::TimedOut ? timed_out : "Failed to execute command: " + client.error());

  bool interrupted = false;
  for (;;) {
    auto left = client.time_left();
    if (left <= std::chrono::milliseconds::zero()) return fail(timed_out);
    if (!client.poll_channel(std::min(left, std::chrono::milliseconds(100)), &interrupted)) break;
  }
  client.on_channel_data({});
  return ok(utf8_lossy(output));
}

}  // namespace

VL_COMMAND_WAITS(run_ssh_backup) {
  auto& vault = inv.state<VaultState>();
  auto connection_id = inv.text("connectionId");
  auto command = inv.text("command", TextUse::ProgramArg);
  return run_ssh_backup(inv.app(), vault, connection_id, command);
}

}  // namespace vl
