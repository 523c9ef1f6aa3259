// The system resolver (getaddrinfo) as a list of socket addresses, with its error kept for the
// caller's message.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace vl {

struct LookedUpAddress {
  int family = 0, socktype = 0, protocol = 0;
  sockaddr_storage addr{};
  socklen_t len = 0;

  const sockaddr* sockaddr_ptr() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

struct AddressLookup {
  std::vector<LookedUpAddress> addresses;  // in the resolver's order
  int code = 0;       // getaddrinfo's answer: 0, or an EAI_* code
  int sys_errno = 0;  // the error number behind EAI_SYSTEM
  std::string name_error;  // a name that has no A-label form, in our words

  bool ok() const { return code == 0; }
  // The system's words for the failure: the error number's for EAI_SYSTEM, else the resolver's.
  std::string error_text() const;
};

// The addresses of host:service of the kind `hints` asks for (family, socket type, flags). A name
// beyond ASCII is looked up in its A-label form. A host with a NUL byte in it has none
// (EAI_NONAME): the resolver would read only up to it.
AddressLookup look_up_addresses(const std::string& host, const std::string& service, const addrinfo& hints);

}  // namespace vl
