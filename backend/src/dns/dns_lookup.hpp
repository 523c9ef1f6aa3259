// The DNS lookup command and its helpers.
#pragma once

#include <asio/ip/address.hpp>

#include <string>

namespace vl::dns {

// The PTR question name of an address: "d.c.b.a.in-addr.arpa." or the nibble form under
// "ip6.arpa.".
std::string reverse_lookup_name(const asio::ip::address& addr);

// "system", or "{address}:53 (UDP)" for one chosen server.
std::string resolver_label(const asio::ip::address* server);

}  // namespace vl::dns
