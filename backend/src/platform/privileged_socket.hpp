// The sockets that need a capability: raw ICMP, ICMPv6 and UDP for a trace, AF_PACKET for one
// interface, and the DHCP client port. As root (or with the right capability) the process opens
// them itself; an ordinary user gets them from the capability helper installed next to the
// program, so the program itself never holds a capability.
#pragma once

#include "platform/unique_fd.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace vl {

enum class PrivilegedSocketKind {
  RawIcmp4,    // AF_INET, SOCK_RAW, IPPROTO_ICMP
  RawIcmp6,    // AF_INET6, SOCK_RAW, IPPROTO_ICMPV6
  RawUdp4,     // AF_INET, SOCK_RAW, IPPROTO_UDP
  RawUdp6,     // AF_INET6, SOCK_RAW, IPPROTO_UDP
  Packet,      // AF_PACKET bound to one interface with protocol 0: it receives nothing until rebound
  DhcpClient,  // UDP on 0.0.0.0 port 68, address reuse and broadcast enabled
};

// What the capability helper had to do with a refusal.
enum class HelperOutcome {
  NotAsked,          // the kernel's answer stands: we are root, or the error was not about rights
  Missing,           // no helper next to the program
  WithoutCapability, // the helper ran but was refused too: it holds no capabilities (or may not use them)
  Failed,            // the helper ran and answered nothing
  Answered,          // the helper's own error stands (an unknown interface, say)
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

// Opens the socket (close-on-exec, blocking): from the kernel, or, when we are not root and the
// kernel refused with EPERM or EACCES, from the capability helper. `interface` names the interface
// of a Packet socket and is ignored otherwise. Throws PrivilegedSocketError.
UniqueFd open_privileged_socket(PrivilegedSocketKind kind, const std::string& interface = {});

// Where the capability helper is looked for: beside the running program's own executable.
std::filesystem::path capability_helper_path();

}  // namespace vl
