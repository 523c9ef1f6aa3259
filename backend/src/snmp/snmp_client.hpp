// A small SNMP v2c client: Get of several OIDs in one request and a GetBulk walk of a subtree,
// over one UDP socket with a response time-out and a retry count.
#pragma once

#include <asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vl::snmp {

using Oid = std::vector<std::uint32_t>;
std::string oid_text(const Oid& oid);

enum class ValueType { Integer, OctetString, Null, ObjectId, IpAddress, Counter32, Gauge32, TimeTicks, Opaque,
                       Counter64, NoSuchObject, NoSuchInstance, EndOfMibView };

struct Value {
  ValueType type = ValueType::Null;
  std::int64_t integer = 0;     // Integer
  std::uint64_t number = 0;     // Counter32, Gauge32, TimeTicks, Counter64
  std::string bytes;            // OctetString, Opaque, IpAddress (4 bytes)
  Oid oid;                      // ObjectId
};

using Bindings = std::map<Oid, Value>;

// Message encoding and decoding (exposed for tests).
std::string encode_request(std::uint8_t pdu_tag, std::int32_t request_id, const std::string& community,
                           const std::vector<Oid>& oids, std::int32_t field2, std::int32_t field3);
struct Response {
  std::int32_t request_id = 0;
  std::int32_t error_status = 0;
  std::int32_t error_index = 0;
  std::vector<std::pair<Oid, Value>> bindings;
};
// Nullopt with *error when the datagram is not a v2c Response.
std::optional<Response> decode_response(std::span<const std::uint8_t> data, std::string* error);

class Client {
 public:
  // Nullopt with *error when the socket cannot be made.
  static std::optional<Client> create(const asio::ip::address& agent, std::uint16_t port, std::string community,
                                      std::chrono::milliseconds timeout, int retries, std::string* error);
  Client(Client&&) noexcept;
  ~Client();

  std::optional<Bindings> get(const std::vector<Oid>& oids, std::string* error);
  // A GetBulk walk of the subtree under `root`, continuing from the last OID received until an OID
  // outside the subtree, the end of the view or an agent that does not move forward. Hands over
  // each answer's bindings inside the subtree, in OID order, as they come; the next request is
  // already on its way while `batch` runs, so the caller's work on one batch overlaps the agent's
  // work on the next. False with *error when the walk failed.
  using Batch = std::vector<std::pair<Oid, Value>>;
  bool walk_batches(const Oid& root, std::int32_t max_repetitions, const std::function<void(Batch&&)>& batch,
                    std::string* error);

 private:
  Client() = default;
  std::optional<Response> exchange(std::uint8_t pdu_tag, const std::vector<Oid>& oids, std::int32_t f2,
                                   std::int32_t f3, std::string* error);
  // One request: its id and encoded message, sent once.
  struct Pending {
    std::int32_t id = 0;
    std::string message;  // holds the community: wiped when dropped
    Pending() = default;
    Pending(Pending&&) = default;
    Pending& operator=(Pending&&) = default;
    ~Pending();
  };
  std::optional<Pending> send_request(std::uint8_t pdu_tag, const std::vector<Oid>& oids, std::int32_t f2,
                                      std::int32_t f3, std::string* error);
  bool send_message(const std::string& message, std::string* error);
  // Waits for the answer to `p`, sending it again on each time-out while retries are left.
  std::optional<Response> await_response(const Pending& p, std::string* error);
  int fd_ = -1;
  std::string community_;
  std::chrono::milliseconds timeout_{};
  int retries_ = 0;
  std::int32_t next_id_ = 1;
};

}  // namespace vl::snmp
