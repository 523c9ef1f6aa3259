#include "snmp/snmp_client.hpp"

#include "platform/random.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vl::snmp {
namespace {

constexpr std::uint8_t kGet = 0xA0, kGetBulk = 0xA5, kResponse = 0xA2;

void put_len(std::string& out, std::size_t len) {
  if (len < 128) {
    out += static_cast<char>(len);
    return;
  }
  std::string b;
  while (len) {
    b.insert(b.begin(), static_cast<char>(len & 0xFF));
    len >>= 8;
  }
  out += static_cast<char>(0x80 | b.size());
  out += b;
}
std::string tlv(std::uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  put_len(out, content.size());
  return out + content;
}
std::string ber_int(std::int64_t v) {
  std::string b;
  for (;;) {
    b.insert(b.begin(), static_cast<char>(v & 0xFF));
    std::int64_t rest = v >> 8;
    bool sign = b.front() & 0x80;
    if ((rest == 0 && !sign) || (rest == -1 && sign)) break;
    v = rest;
  }
  return tlv(0x02, b);
}
std::string ber_oid(const Oid& oid) {
  std::string b;
  std::size_t start = 0;
  if (oid.size() >= 2) {
    std::uint64_t first = std::uint64_t{oid[0]} * 40 + oid[1];
    std::string enc;
    do {
      enc.insert(enc.begin(), static_cast<char>((first & 0x7F) | (enc.empty() ? 0 : 0x80)));
      first >>= 7;
    } while (first);
    b += enc;
    start = 2;
  } else if (oid.size() == 1) {
    b += static_cast<char>(oid[0] * 40);
    start = 1;
  }
  for (std::size_t i = start; i < oid.size(); ++i) {
    std::uint32_t v = oid[i];
    std::string enc;
    do {
      enc.insert(enc.begin(), static_cast<char>((v & 0x7F) | (enc.empty() ? 0 : 0x80)));
      v >>= 7;
    } while (v);
    b += enc;
  }
  return tlv(0x06, b);
}

// Bounds-checked BER reading.
struct Ber {
  std::span<const std::uint8_t> d;
  std::size_t pos = 0;
  bool read(std::uint8_t* tag, std::span<const std::uint8_t>* content) {
    if (pos + 2 > d.size()) return false;
    *tag = d[pos++];
    std::size_t len = d[pos++];
    if (len & 0x80) {
      std::size_t n = len & 0x7F;
      if (n == 0 || n > 4 || pos + n > d.size()) return false;
      len = 0;
      while (n--) len = len << 8 | d[pos++];
    }
    if (pos + len > d.size()) return false;
    *content = d.subspan(pos, len);
    pos += len;
    return true;
  }
  bool expect(std::uint8_t want, std::span<const std::uint8_t>* content) {
    std::uint8_t tag;
    return read(&tag, content) && tag == want;
  }
};

bool int_of(std::span<const std::uint8_t> c, std::int64_t* out) {
  if (c.empty() || c.size() > 8) return false;
  std::int64_t v = (c[0] & 0x80) ? -1 : 0;
  for (auto b : c) v = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << 8 | b);
  *out = v;
  return true;
}
bool uint_of(std::span<const std::uint8_t> c, std::uint64_t* out) {
  if (c.empty() || c.size() > 9 || (c.size() == 9 && c[0] != 0)) return false;
  std::uint64_t v = 0;
  for (auto b : c) v = v << 8 | b;
  *out = v;
  return true;
}
bool oid_of(std::span<const std::uint8_t> c, Oid* out) {
  out->clear();
  std::uint64_t v = 0;
  bool first = true;
  for (std::size_t i = 0; i < c.size(); ++i) {
    v = v << 7 | (c[i] & 0x7F);
    if (v > 0xFFFFFFFFull * 40) return false;
    if (c[i] & 0x80) continue;
    if (first) {
      std::uint32_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
      if (v - a * 40u > 0xFFFFFFFFull) return false;  // the second arc must fit in 32 bits too
      out->push_back(a);
      out->push_back(static_cast<std::uint32_t>(v - a * 40u));
      first = false;
    } else {
      if (v > 0xFFFFFFFFull) return false;
      out->push_back(static_cast<std::uint32_t>(v));
    }
    v = 0;
  }
  return !c.empty() && !(c.back() & 0x80) && out->size() <= 128;
}

bool decode_value(std::uint8_t tag, std::span<const std::uint8_t> c, Value* v) {
  switch (tag) {
    case 0x02: v->type = ValueType::Integer; return int_of(c, &v->integer) && v->integer >= INT32_MIN && v->integer <= INT32_MAX;
    case 0x04: v->type = ValueType::OctetString; v->bytes.assign(c.begin(), c.end()); return true;
    case 0x05: v->type = ValueType::Null; return true;
    case 0x06: v->type = ValueType::ObjectId; return oid_of(c, &v->oid);
    case 0x40: v->type = ValueType::IpAddress; v->bytes.assign(c.begin(), c.end()); return c.size() == 4;
    case 0x41: v->type = ValueType::Counter32; return uint_of(c, &v->number) && v->number <= 0xFFFFFFFFu;
    case 0x42: v->type = ValueType::Gauge32; return uint_of(c, &v->number) && v->number <= 0xFFFFFFFFu;
    case 0x43: v->type = ValueType::TimeTicks; return uint_of(c, &v->number) && v->number <= 0xFFFFFFFFu;
    case 0x44: v->type = ValueType::Opaque; v->bytes.assign(c.begin(), c.end()); return true;
    case 0x46: v->type = ValueType::Counter64; return uint_of(c, &v->number);
    case 0x80: v->type = ValueType::NoSuchObject; return true;
    case 0x81: v->type = ValueType::NoSuchInstance; return true;
    case 0x82: v->type = ValueType::EndOfMibView; return true;
    default: return false;
  }
}

const char* exception_name(ValueType t) {
  switch (t) {
    case ValueType::NoSuchObject: return "noSuchObject";
    case ValueType::NoSuchInstance: return "noSuchInstance";
    case ValueType::EndOfMibView: return "endOfMibView";
    default: return nullptr;
  }
}

bool is_under(const Oid& oid, const Oid& root) {
  return oid.size() > root.size() && std::equal(root.begin(), root.end(), oid.begin());
}

}  // namespace

std::string oid_text(const Oid& oid) {
  std::string out;
  for (std::size_t i = 0; i < oid.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(oid[i]);
  }
  return out;
}

std::string encode_request(std::uint8_t pdu_tag, std::int32_t request_id, const std::string& community,
                           const std::vector<Oid>& oids, std::int32_t field2, std::int32_t field3) {
  std::string binds;
  for (const auto& o : oids) binds += tlv(0x30, ber_oid(o) + std::string("\x05\x00", 2));
  std::string pdu = tlv(pdu_tag, ber_int(request_id) + ber_int(field2) + ber_int(field3) + tlv(0x30, binds));
  // The community is a password: the message is made around a blank of its length, and it is
  // written in once, into the message alone, so that no temporary copy of it is left behind.
  std::string out = tlv(0x30, ber_int(1) + tlv(0x04, std::string(community.size(), '\0')) + pdu);
  std::memcpy(out.data() + out.size() - pdu.size() - community.size(), community.data(), community.size());
  return out;
}

std::optional<Response> decode_response(std::span<const std::uint8_t> data, std::string* error) {
  Ber top{data};
  std::span<const std::uint8_t> msg, c;
  if (!top.expect(0x30, &msg)) return *error = "error decoding incoming message: not a sequence", std::nullopt;
  Ber m{msg};
  std::int64_t version;
  if (!m.expect(0x02, &c) || !int_of(c, &version) || version != 1)
    return *error = "error decoding incoming message: not SNMP v2c", std::nullopt;
  if (!m.expect(0x04, &c)) return *error = "error decoding incoming message: no community", std::nullopt;
  std::uint8_t tag;
  std::span<const std::uint8_t> pdu;
  if (!m.read(&tag, &pdu)) return *error = "error decoding incoming message: truncated", std::nullopt;
  if (tag != kResponse) {
    static const char* hex = "0123456789abcdef";
    return *error = std::string("invalid PDU in response: tag 0x") + hex[tag >> 4] + hex[tag & 15], std::nullopt;
  }
  Ber p{pdu};
  Response r;
  std::int64_t v[3];
  for (auto& x : v)
    if (!p.expect(0x02, &c) || !int_of(c, &x))
      return *error = "error decoding incoming message: bad PDU header", std::nullopt;
  r.request_id = static_cast<std::int32_t>(v[0]);
  r.error_status = static_cast<std::int32_t>(v[1]);
  r.error_index = static_cast<std::int32_t>(v[2]);
  std::span<const std::uint8_t> list;
  if (!p.expect(0x30, &list)) return *error = "error decoding incoming message: no bindings", std::nullopt;
  Ber l{list};
  while (l.pos < list.size()) {
    std::span<const std::uint8_t> vb, oc, vc;
    std::uint8_t vtag;
    Oid oid;
    Value val;
    if (!l.expect(0x30, &vb)) return *error = "error decoding incoming message: bad binding", std::nullopt;
    Ber b{vb};
    if (!b.expect(0x06, &oc) || !oid_of(oc, &oid) || !b.read(&vtag, &vc) || !decode_value(vtag, vc, &val))
      return *error = "error decoding incoming message: bad binding", std::nullopt;
    r.bindings.emplace_back(std::move(oid), std::move(val));
  }
  return r;
}

std::optional<Client> Client::create(const asio::ip::address& agent, std::uint16_t port, std::string community,
                                     std::chrono::milliseconds timeout, int retries, std::string* error) {
  Client c;
  int family = agent.is_v4() ? AF_INET : AF_INET6;
  c.fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (c.fd_ < 0) return *error = std::string("error creating socket: ") + std::strerror(errno), std::nullopt;
  sockaddr_storage local{}, remote{};
  socklen_t len;
  if (agent.is_v4()) {
    auto* s = reinterpret_cast<sockaddr_in*>(&remote);
    s->sin_family = AF_INET;
    s->sin_port = htons(port);
    auto b = agent.to_v4().to_bytes();
    std::memcpy(&s->sin_addr, b.data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    auto* s = reinterpret_cast<sockaddr_in6*>(&remote);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(port);
    auto b = agent.to_v6().to_bytes();
    std::memcpy(&s->sin6_addr, b.data(), 16);
    len = sizeof(sockaddr_in6);
  }
  local.ss_family = static_cast<sa_family_t>(family);
  if (::bind(c.fd_, reinterpret_cast<sockaddr*>(&local), len) != 0)
    return *error = std::string("error creating socket: ") + std::strerror(errno), std::nullopt;
  if (::connect(c.fd_, reinterpret_cast<sockaddr*>(&remote), len) != 0)
    return *error = std::string("error connecting socket: ") + std::strerror(errno), std::nullopt;
  c.community_ = std::move(community);
  c.timeout_ = timeout;
  c.retries_ = retries;
  c.next_id_ = static_cast<std::int32_t>(random_value<std::uint32_t>() & 0x3FFFFFFF) + 1;
  return c;
}

Client::Client(Client&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), community_(std::move(o.community_)), timeout_(o.timeout_),
      retries_(o.retries_), next_id_(o.next_id_) {}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
  community_.resize(community_.capacity());
  explicit_bzero(community_.data(), community_.size());
}

Client::Pending::~Pending() { explicit_bzero(message.data(), message.size()); }

bool Client::send_message(const std::string& msg, std::string* error) {
  ssize_t n = ::send(fd_, msg.data(), msg.size(), 0);
  if (n < 0) return *error = std::string("error sending message: ") + std::strerror(errno), false;
  if (static_cast<std::size_t>(n) != msg.size())
    return *error = "sent " + std::to_string(n) + " bytes, expected to send " + std::to_string(msg.size()) + " bytes",
           false;
  return true;
}

std::optional<Client::Pending> Client::send_request(std::uint8_t pdu_tag, const std::vector<Oid>& oids,
                                                    std::int32_t f2, std::int32_t f3, std::string* error) {
  Pending p;
  p.id = next_id_++;
  p.message = encode_request(pdu_tag, p.id, community_, oids, f2, f3);
  if (!send_message(p.message, error)) return std::nullopt;
  return p;
}

std::optional<Response> Client::await_response(const Pending& p, std::string* error) {
  for (int attempt = 0; attempt <= retries_; ++attempt) {
    if (attempt > 0 && !send_message(p.message, error)) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd pfd{fd_, POLLIN, 0};
      int rc = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) break;
      std::uint8_t buf[65536];
      ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return *error = std::string("error receiving message: ") + std::strerror(errno), std::nullopt;
      }
      std::string derr;
      auto r = decode_response(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(got)), &derr);
      if (!r) return *error = derr, std::nullopt;
      if (r->request_id != p.id) continue;  // a late answer to an earlier request
      if (r->error_status != 0)
        return *error = "invalid PDU in response: error status " + std::to_string(r->error_status) + " at index " +
                        std::to_string(r->error_index),
               std::nullopt;
      return r;
    }
  }
  *error = "error receiving message: timed out";
  return std::nullopt;
}

std::optional<Response> Client::exchange(std::uint8_t pdu_tag, const std::vector<Oid>& oids, std::int32_t f2,
                                         std::int32_t f3, std::string* error) {
  auto p = send_request(pdu_tag, oids, f2, f3, error);
  if (!p) return std::nullopt;
  return await_response(*p, error);
}

std::optional<Bindings> Client::get(const std::vector<Oid>& oids, std::string* error) {
  auto r = exchange(kGet, oids, 0, 0, error);
  if (!r) return std::nullopt;
  if (r->bindings.size() != oids.size())
    return *error = "expected " + std::to_string(oids.size()) + " variable bindings, obtained " +
                    std::to_string(r->bindings.size()),
           std::nullopt;
  Bindings out;
  for (std::size_t i = 0; i < oids.size(); ++i) {
    auto& [oid, value] = r->bindings[i];
    if (oid != oids[i])
      return *error = "expected value for " + oid_text(oids[i]) + ", obtained " + oid_text(oid), std::nullopt;
    if (const char* ex = exception_name(value.type))
      return *error = "failed binding encountered: " + oid_text(oid) + " = " + ex, std::nullopt;
    out[oid] = std::move(value);
  }
  return out;
}

bool Client::walk_batches(const Oid& root, std::int32_t max_repetitions, const std::function<void(Batch&&)>& batch,
                          std::string* error) {
  Oid last = root;
  auto pending = send_request(kGetBulk, {last}, 0, max_repetitions, error);
  if (!pending) return false;
  for (;;) {
    auto r = await_response(*pending, error);
    if (!r) return false;
    Batch kept;
    bool end = r->bindings.empty();
    for (auto& [oid, value] : r->bindings) {
      // The end of the view, a step out of the subtree, or an agent that does not move forward.
      if (value.type == ValueType::EndOfMibView || !is_under(oid, root) || !(last < oid) || exception_name(value.type)) {
        end = true;
        break;
      }
      last = oid;
      kept.emplace_back(std::move(oid), std::move(value));
    }
    if (!end && !(pending = send_request(kGetBulk, {last}, 0, max_repetitions, error))) return false;
    batch(std::move(kept));
    if (end) return true;
  }
}

}  // namespace vl::snmp
