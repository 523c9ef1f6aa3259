#include "platform/address_lookup.hpp"

#include "lib/idna.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace vl {

std::string AddressLookup::error_text() const {
  if (!name_error.empty()) return name_error;
  return code == EAI_SYSTEM ? std::strerror(sys_errno) : ::gai_strerror(code);
}

AddressLookup look_up_addresses(const std::string& host, const std::string& service, const addrinfo& hints) {
  AddressLookup out;
  if (host.find('\0') != std::string::npos) {  // the resolver would read only up to it
    out.code = EAI_NONAME;
    return out;
  }
  auto ascii = ascii_host(host, &out.name_error);
  if (!ascii) {
    out.code = EAI_NONAME;
    return out;
  }
  addrinfo* res = nullptr;
  out.code = ::getaddrinfo(ascii->c_str(), service.c_str(), &hints, &res);
  if (out.code != 0) {
    out.sys_errno = out.code == EAI_SYSTEM ? errno : 0;
    return out;
  }
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    LookedUpAddress a;
    a.family = ai->ai_family;
    a.socktype = ai->ai_socktype;
    a.protocol = ai->ai_protocol;
    a.len = static_cast<socklen_t>(std::min<std::size_t>(ai->ai_addrlen, sizeof a.addr));
    std::memcpy(&a.addr, ai->ai_addr, a.len);
    out.addresses.push_back(a);
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace vl
