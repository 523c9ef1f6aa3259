#include "dns/dns_lookup.hpp"

#include "dns/ip_literal.hpp"
#include "dns/resolver.hpp"
#include "lib/command.hpp"
#include "lib/idna.hpp"
#include "lib/text.hpp"

#include <chrono>

namespace vl::dns {

std::string reverse_lookup_name(const asio::ip::address& addr) {
  if (addr.is_v4()) {
    auto b = addr.to_v4().to_bytes();
    return std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
           std::to_string(b[0]) + ".in-addr.arpa.";
  }
  static const char* hex = "0123456789abcdef";
  auto b = addr.to_v6().to_bytes();
  std::string out;
  for (int i = 15; i >= 0; --i) {
    out += hex[b[i] & 15];
    out += '.';
    out += hex[b[i] >> 4];
    out += '.';
  }
  return out + "ip6.arpa.";
}

std::string resolver_label(const asio::ip::address* server) {
  if (!server) return "system";
  return server->to_string() + ":53 (UDP)";
}

namespace {

constexpr std::string_view kOfferedTypes[] = {"A", "AAAA", "MX", "NS", "TXT", "SOA", "PTR", "CAA", "CNAME"};

std::string ascii_upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

VL_COMMAND_ASYNC(dns_lookup) {
  std::string host_arg = inv.text("host", TextUse::Host);
  std::string record = inv.text("record");
  std::optional<std::string> server_arg = inv.opt_text("server", TextUse::Host);

  std::string host = trim_unicode(host_arg);
  if (host.empty()) co_return fail("Enter a hostname or IP to look up");

  std::string err;
  std::shared_ptr<Resolver> resolver;
  std::optional<asio::ip::address> server;
  std::string server_text = server_arg ? trim_unicode(*server_arg) : std::string();
  if (server_text.empty()) {
    resolver = Resolver::from_system(&err);
    if (!resolver) co_return fail(err);
  } else {
    server = parse_ip_literal(server_text);
    if (!server) co_return fail("Invalid nameserver address: " + *server_arg);
    resolver = Resolver::with_server(*server, &err);
    if (!resolver) co_return fail(err);
  }

  std::string qname;
  std::uint16_t qtype = 0;
  std::string upper = ascii_upper(record);
  if (upper == "REVERSE") {
    auto addr = parse_ip_literal(host);
    if (!addr) co_return fail("REVERSE lookup needs a valid IP address");
    qname = reverse_lookup_name(*addr);
    qtype = kPTR;
  } else {
    bool offered = false;
    for (auto t : kOfferedTypes) offered |= upper == t;
    if (!offered) co_return fail("Unsupported record type: " + upper);
    auto ascii = ascii_host(host, &err);
    if (!ascii) co_return fail(err);
    qname = *ascii;
    qtype = *type_from_name(upper);
  }

  auto started = std::chrono::steady_clock::now();
  LookupResult res = co_await async_lookup(*resolver, qname, qtype, std::nullopt, asio::use_awaitable);
  double query_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!res.ok()) co_return fail(*res.error);

  Json rows = Json::array();
  for (const auto& r : res.records)
    rows.push_back(Json{{"name", unicode_host(r.name)}, {"rtype", type_name(r.type)}, {"ttl", r.ttl}, {"value", r.value}});
  co_return ok(Json{{"records", std::move(rows)},
                    {"queryMs", query_ms},
                    {"resolver", resolver_label(server ? &*server : nullptr)}});
}

}  // namespace vl::dns
