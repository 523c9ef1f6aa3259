#include "dns/dns_message.hpp"

#include "platform/process.hpp"

#include <arpa/inet.h>

#include <cstdio>

namespace vl::dns {
namespace {

struct TypeNameRow {
  std::uint16_t type;
  const char* name;
};
constexpr TypeNameRow kTypeNames[] = {
    {1, "A"},       {2, "NS"},       {5, "CNAME"},   {6, "SOA"},    {12, "PTR"},   {13, "HINFO"},
    {15, "MX"},     {16, "TXT"},     {28, "AAAA"},   {33, "SRV"},   {35, "NAPTR"}, {39, "DNAME"},
    {43, "DS"},     {46, "RRSIG"},   {47, "NSEC"},   {48, "DNSKEY"}, {52, "TLSA"}, {64, "SVCB"},
    {65, "HTTPS"},  {99, "SPF"},     {257, "CAA"},
};

// Bounds-checked reads over the whole message; a failed read sets `bad` and yields zeros.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> msg) : msg_(msg) {}
  bool bad = false;
  std::size_t pos = 0;

  std::uint8_t u8() {
    if (pos + 1 > msg_.size()) return fail<std::uint8_t>();
    return msg_[pos++];
  }
  std::uint16_t u16() {
    if (pos + 2 > msg_.size()) return fail<std::uint16_t>();
    std::uint16_t v = static_cast<std::uint16_t>(msg_[pos] << 8 | msg_[pos + 1]);
    pos += 2;
    return v;
  }
  std::uint32_t u32() {
    std::uint32_t hi = u16();
    return hi << 16 | u16();
  }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (pos + n > msg_.size()) {
      bad = true;
      return {};
    }
    auto s = msg_.subspan(pos, n);
    pos += n;
    return s;
  }
  // A domain name at the current position, following compression pointers.
  std::string name() {
    std::string out;
    std::size_t p = pos;
    bool jumped = false;
    int jumps = 0;
    std::size_t total = 0;
    for (;;) {
      if (p >= msg_.size()) return fail<std::string>();
      std::uint8_t len = msg_[p];
      if ((len & 0xC0) == 0xC0) {
        if (p + 1 >= msg_.size() || ++jumps > 64) return fail<std::string>();
        std::size_t target = static_cast<std::size_t>(len & 0x3F) << 8 | msg_[p + 1];
        if (!jumped) pos = p + 2;
        jumped = true;
        p = target;
        continue;
      }
      if (len & 0xC0) return fail<std::string>();  // reserved label types
      if (len == 0) {
        if (!jumped) pos = p + 1;
        break;
      }
      if (p + 1 + len > msg_.size()) return fail<std::string>();
      total += len + 1;
      if (total + 1 > 255) return fail<std::string>();  // at most 255 octets, the root's included
      append_label(out, msg_.subspan(p + 1, len));
      out += '.';
      p += 1 + len;
    }
    return out.empty() ? "." : out;
  }

 private:
  template <class T>
  T fail() {
    bad = true;
    return T{};
  }
  static void append_label(std::string& out, std::span<const std::uint8_t> label) {
    for (std::uint8_t c : label) {
      if (c == '.' || c == '\\' || c == '"' || c == '(' || c == ')' || c == ';' || c == '@' || c == '$') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c <= 0x20 || c >= 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%03u", static_cast<unsigned>(c));
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  std::span<const std::uint8_t> msg_;
};

std::string generic_rdata(std::span<const std::uint8_t> rdata) {
  std::string out = "\\# " + std::to_string(rdata.size());
  if (!rdata.empty()) out += ' ';
  static const char* hex = "0123456789abcdef";
  for (auto b : rdata) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string as_text(std::span<const std::uint8_t> b) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The data of one record in presentation form; nullopt when it is malformed for its type.
std::optional<std::string> present(std::uint16_t type, std::span<const std::uint8_t> msg, std::size_t start,
                                   std::size_t len) {
  Reader r(msg.first(start + len));
  r.pos = start;
  std::string v;
  switch (type) {
    case kA: {
      if (len != 4) return std::nullopt;
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, msg.data() + start, buf, sizeof buf);
      return std::string(buf);
    }
    case kAAAA: {
      if (len != 16) return std::nullopt;
      char buf[INET6_ADDRSTRLEN];
      inet_ntop(AF_INET6, msg.data() + start, buf, sizeof buf);
      return std::string(buf);
    }
    case kCNAME:
    case kNS:
    case kPTR:
    case 39:  // DNAME
      v = r.name();
      break;
    case kMX: {
      auto pref = r.u16();
      v = std::to_string(pref) + " " + r.name();
      break;
    }
    case kSRV: {
      auto prio = r.u16(), weight = r.u16(), port = r.u16();
      v = std::to_string(prio) + " " + std::to_string(weight) + " " + std::to_string(port) + " " + r.name();
      break;
    }
    case kSOA: {
      auto mname = r.name();
      auto rname = r.name();
      v = mname + " " + rname;
      for (int i = 0; i < 5; ++i) v += " " + std::to_string(r.u32());
      break;
    }
    case kTXT:
    case 99: {  // SPF has the TXT layout
      while (!r.bad && r.pos < start + len) {
        auto n = r.u8();
        v += as_text(r.bytes(n));
      }
      break;
    }
    case kCAA: {
      auto flags = r.u8();
      auto tag_len = r.u8();
      auto tag = r.bytes(tag_len);
      if (r.bad || r.pos > start + len) return std::nullopt;
      auto value = msg.subspan(r.pos, start + len - r.pos);
      r.pos = start + len;
      v = std::to_string(flags) + " " + as_text(tag) + " \"" + as_text(value) + "\"";
      break;
    }
    default:
      return generic_rdata(msg.subspan(start, len));
  }
  if (r.bad || r.pos != start + len) return std::nullopt;
  return v;
}

}  // namespace

std::string type_name(std::uint16_t type) {
  for (const auto& row : kTypeNames)
    if (row.type == type) return row.name;
  return "TYPE" + std::to_string(type);
}

std::optional<std::uint16_t> type_from_name(std::string_view name) {
  for (const auto& row : kTypeNames)
    if (name == row.name) return row.type;
  return std::nullopt;
}

std::optional<std::vector<Record>> decode_answers(std::span<const std::uint8_t> msg, std::string* error) {
  Reader r(msg);
  r.u16();  // id
  r.u16();  // flags
  auto qd = r.u16();
  auto an = r.u16();
  r.u16();
  r.u16();
  if (r.bad) {
    if (error) *error = "DNS answer too short";
    return std::nullopt;
  }
  for (unsigned i = 0; i < qd && !r.bad; ++i) {
    r.name();
    r.u32();  // type and class
  }
  std::vector<Record> out;
  for (unsigned i = 0; i < an; ++i) {
    Record rec;
    rec.name = r.name();
    rec.type = r.u16();
    r.u16();  // class
    rec.ttl = r.u32();
    auto rdlen = r.u16();
    std::size_t start = r.pos;
    r.bytes(rdlen);
    if (r.bad) break;
    auto v = present(rec.type, msg, start, rdlen);
    rec.value = v ? *v : generic_rdata(msg.subspan(start, rdlen));
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace vl::dns
