#include "snmp/snmp.hpp"

#include "dns/ip_literal.hpp"
#include "lib/command.hpp"
#include "lib/text.hpp"
#include "vault/queue.hpp"
#include "vault/vault.hpp"

#include <string_view>

namespace vl::snmp {
namespace {

constexpr std::uint16_t kAgentPort = 161;
constexpr auto kTimeout = std::chrono::seconds(4);
constexpr int kRetries = 1;
constexpr std::int32_t kMaxRepetitions = 20;

constexpr std::pair<std::string_view, const char*> kMibNames[] = {
    {"1.3.6.1.2.1.1.1.0", "sysDescr"},      {"1.3.6.1.2.1.1.2.0", "sysObjectID"},
    {"1.3.6.1.2.1.1.3.0", "sysUpTime"},     {"1.3.6.1.2.1.1.4.0", "sysContact"},
    {"1.3.6.1.2.1.1.5.0", "sysName"},       {"1.3.6.1.2.1.1.6.0", "sysLocation"},
    {"1.3.6.1.2.1.1.7.0", "sysServices"},   {"1.3.6.1.2.1.2.1.0", "ifNumber"},
    {"1.3.6.1.2.1.2.2.1.1", "ifIndex"},     {"1.3.6.1.2.1.2.2.1.2", "ifDescr"},
    {"1.3.6.1.2.1.2.2.1.3", "ifType"},      {"1.3.6.1.2.1.2.2.1.4", "ifMtu"},
    {"1.3.6.1.2.1.2.2.1.5", "ifSpeed"},     {"1.3.6.1.2.1.2.2.1.6", "ifPhysAddress"},
    {"1.3.6.1.2.1.2.2.1.7", "ifAdminStatus"}, {"1.3.6.1.2.1.2.2.1.8", "ifOperStatus"},
    {"1.3.6.1.2.1.2.2.1.10", "ifInOctets"}, {"1.3.6.1.2.1.2.2.1.16", "ifOutOctets"},
};

Json mib_name(std::string_view oid) {
  for (const auto& [o, n] : kMibNames)
    if (oid == o) return n;
  auto dot = oid.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  std::string_view parent = oid.substr(0, dot);
  for (const auto& [o, n] : kMibNames)
    if (parent == o) return n;
  return nullptr;
}

std::optional<Client> open_snmp_client(const std::string& host, const std::string& community, std::string* error) {
  auto addr = parse_ip_literal(trim_unicode(host));
  if (!addr) {
    *error = "'" + host + "' is not a valid IP address";
    return std::nullopt;
  }
  std::string err;
  auto client = Client::create(*addr, kAgentPort, community, kTimeout, kRetries, &err);
  if (!client) *error = "SNMP client init failed: " + err;
  return client;
}

Json rows(const Bindings& b) {
  Json out = Json::array();
  for (const auto& [oid, value] : b) out.push_back(varbind_to_row(oid, value));
  return out;
}

}  // namespace

std::optional<Oid> parse_oid(const std::string& text, std::string* error) {
  std::string s = trim_unicode(text);
  std::size_t b = s.find_first_not_of('.');
  s = b == std::string::npos ? "" : s.substr(b);
  if (!s.empty() && s.back() == '.') s.pop_back();
  Oid out;
  if (s.empty()) return out;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 128) {
    *error = "Invalid OID '" + text + "': slice has length " + std::to_string(parts.size()) + ", maximum is 128";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (!p.empty() && p[0] == '+') p.remove_prefix(1);
    std::uint64_t v = 0;
    bool good = !p.empty();
    for (char c : p) {
      if (c < '0' || c > '9') good = false;
      else if (v <= 0xFFFFFFFFull) v = v * 10 + static_cast<std::uint64_t>(c - '0');  // leading zeros are fine
    }
    if (!good || v > 0xFFFFFFFFull) {
      *error = "Invalid OID '" + text + "': invalid sub-identifier at index " + std::to_string(i);
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint32_t>(v));
  }
  return out;
}

std::string octet_string_text(const std::string& bytes) {
  if (bytes.empty()) return "";
  bool printable = true;
  for (unsigned char c : bytes) printable &= c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126);
  if (printable) {
    auto e = bytes.find_last_not_of(" \t\r\n\v\f");
    return e == std::string::npos ? "" : bytes.substr(0, e + 1);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ':';
    out += hex[static_cast<unsigned char>(bytes[i]) >> 4];
    out += hex[static_cast<unsigned char>(bytes[i]) & 15];
  }
  return out;
}

std::string timeticks_text(std::uint64_t t) {
  auto s = t / 100;
  auto days = t / 8640000, hours = s % 86400 / 3600, minutes = s % 3600 / 60, seconds = s % 60;
  std::string hms = std::to_string(hours) + "h " + std::to_string(minutes) + "m " + std::to_string(seconds) + "s (" +
                    std::to_string(t) + ")";
  return t > 8639999 ? std::to_string(days) + "d " + hms : hms;
}

Json varbind_to_row(const Oid& oid, const Value& v) {
  std::string type, value;
  switch (v.type) {
    case ValueType::Integer: type = "Integer"; value = std::to_string(v.integer); break;
    case ValueType::OctetString: type = "OctetString"; value = octet_string_text(v.bytes); break;
    case ValueType::ObjectId: type = "ObjectId"; value = oid_text(v.oid); break;
    case ValueType::IpAddress: {
      type = "IpAddress";
      const auto* b = reinterpret_cast<const unsigned char*>(v.bytes.data());
      value = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
      break;
    }
    case ValueType::Counter32: type = "Counter32"; value = std::to_string(v.number); break;
    case ValueType::Gauge32: type = "Gauge32"; value = std::to_string(v.number); break;
    case ValueType::TimeTicks: type = "TimeTicks"; value = timeticks_text(v.number); break;
    case ValueType::Opaque: type = "Opaque"; value = octet_string_text(v.bytes); break;
    case ValueType::Counter64: type = "Counter64"; value = std::to_string(v.number); break;
    default: type = "Null"; break;  // never kept by the client; listed for completeness
  }
  std::string text = oid_text(oid);
  return Json{{"oid", text}, {"name", mib_name(text)}, {"type", type}, {"value", value}};
}

VL_COMMAND_WAITS(snmp_get) {
  // The community is a password: what reading it and talking to the agent left on this thread and
  // in the arguments is wiped at the end.
  vault::WipeStackOnExit wipe_stack;
  std::string host = inv.text("host", TextUse::Host);
  std::string community = inv.secret_text("community");
  WipeOnExit wipe_community{community};
  auto texts = inv.text_list("oids");
  if (texts.empty()) return fail("No OIDs supplied");
  std::vector<Oid> oids;
  std::string err;
  for (const auto& t : texts) {
    auto oid = parse_oid(t, &err);
    if (!oid) return fail(err);
    oids.push_back(std::move(*oid));
  }
  auto client = open_snmp_client(host, community, &err);
  if (!client) return fail(err);
  // One request per distinct OID; the answer comes back in OID order.
  std::sort(oids.begin(), oids.end());
  oids.erase(std::unique(oids.begin(), oids.end()), oids.end());
  auto b = client->get(oids, &err);
  if (!b) return fail("SNMP get failed: " + err);
  return ok(rows(*b));
}

VL_COMMAND_WAITS(snmp_walk) {
  vault::WipeStackOnExit wipe_stack;
  std::string host = inv.text("host", TextUse::Host);
  std::string community = inv.secret_text("community");
  WipeOnExit wipe_community{community};
  std::string oid_arg = inv.text("oid");
  std::string err;
  auto root = parse_oid(oid_arg, &err);
  if (!root) return fail(err);
  auto client = open_snmp_client(host, community, &err);
  if (!client) return fail(err);
  // Each batch becomes rows while the agent works on the next; the walk only moves forward, so
  // the rows come in OID order.
  Json out = Json::array();
  bool walked = client->walk_batches(*root, kMaxRepetitions, [&](Client::Batch&& batch) {
    for (const auto& [oid, value] : batch) out.push_back(varbind_to_row(oid, value));
  }, &err);
  if (!walked) return fail("SNMP walk failed: " + err);
  return ok(std::move(out));
}

}  // namespace vl::snmp
