// What needs a capability: the DHCP client port and the switch discovery frames of one interface.
// As root (or with the right capability) the process does it itself; an ordinary user goes
// through the capability helper installed next to the program, which only its own user or group
// may run, so the program itself never holds a capability. The helper hands out nothing that can
// sniff or forge: a UDP socket bound to port 68 of one interface, and the discovery frames of one
// interface relayed one by one through a socket pair (the packet socket stays with the helper).
// No raw IP socket comes from it: traces of an ordinary user use datagram sockets.
#pragma once

#include "platform/unique_fd.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vl {

// What the capability helper had to do with a refusal.
enum class HelperOutcome {
  NotAsked,           // the kernel's answer stands: we are root, or the error was not about rights
  Missing,            // no helper next to the program
  NotPermitted,       // the kernel refused to run it: it belongs to another user or group
  WithoutCapability,  // the helper ran but was refused too: it holds no capabilities (or may not use them)
  Failed,             // the helper ran and answered nothing
  Answered,           // the helper's own error stands (an unknown interface, say)
};

// A socket that could not be had; `code()` is the system's error, `what()` its description
// followed by what the helper did, e.g. "Operation not permitted; the capability helper
// /opt/vorlinde/vorlinde-netcap holds no capabilities (...)".
class PrivilegedSocketError : public std::system_error {
 public:
  PrivilegedSocketError(int err, HelperOutcome helper, std::string note)
      : std::system_error(err, std::system_category()), helper_(helper), note_(std::move(note)),
        text_(code().message() + note_) {}
  HelperOutcome helper() const { return helper_; }
  // What the helper did, as a clause to follow the error's description ("" when it was not asked).
  const std::string& helper_note() const { return note_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  HelperOutcome helper_;
  std::string note_;
  std::string text_;
};

// A UDP socket on port 68 of `interface` (bound to it with SO_BINDTODEVICE), address reuse and
// broadcast enabled, close-on-exec and blocking: from the kernel, or, when we are not root and
// the kernel refused with EPERM or EACCES, from the capability helper. Throws
// PrivilegedSocketError.
UniqueFd open_dhcp_client_socket(const std::string& interface);

// The capability helper relaying the LLDP and CDP frames of one interface: each message read from
// `fd()` is one frame as it was on the wire. End of file means the capture ended. The helper
// ends, and is reaped, when the object goes.
class DiscoveryRelay {
 public:
  // Starts the helper; throws PrivilegedSocketError when it cannot capture (its text says why).
  explicit DiscoveryRelay(const std::string& interface);
  ~DiscoveryRelay();
  DiscoveryRelay(DiscoveryRelay&& other) noexcept;
  DiscoveryRelay& operator=(DiscoveryRelay&&) = delete;
  DiscoveryRelay(const DiscoveryRelay&) = delete;
  DiscoveryRelay& operator=(const DiscoveryRelay&) = delete;

  int fd() const { return channel_.get(); }

 private:
  UniqueFd channel_;
  pid_t pid_ = -1;
};

// Where the capability helper is looked for: beside the running program's own executable.
std::filesystem::path capability_helper_path();

}  // namespace vl
