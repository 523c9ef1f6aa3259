// Decoding of DNS answer messages into records in presentation form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vl::dns {

// Record types the lookup offers by name.
enum RecordType : std::uint16_t {
  kA = 1,
  kNS = 2,
  kCNAME = 5,
  kSOA = 6,
  kPTR = 12,
  kMX = 15,
  kTXT = 16,
  kAAAA = 28,
  kSRV = 33,
  kCAA = 257,
};

// One resource record of an answer section.
struct Record {
  std::string name;   // owner name, fully qualified with its trailing dot
  std::uint16_t type = 0;
  std::uint32_t ttl = 0;
  std::string value;  // data in presentation form
};

// "A", "MX", ... for known types, "TYPE{n}" otherwise.
std::string type_name(std::uint16_t type);
// The type for a mnemonic (upper case); nullopt for names we do not know.
std::optional<std::uint16_t> type_from_name(std::string_view name);

// Decodes the answer section of a whole DNS message. Records whose owner name cannot be read end
// the walk (the message is damaged from there on); malformed data of a known type falls back to
// the generic "\# len hex" form. Answers nullopt with *error when the header itself is unreadable.
std::optional<std::vector<Record>> decode_answers(std::span<const std::uint8_t> msg, std::string* error);

}  // namespace vl::dns
