// The subnet sweep: the live hosts of an IPv4 block of at most 1024 addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vl::sweep {

struct Block {
  std::uint32_t first = 0;  // first host address, host order
  std::uint64_t count = 0;
};

// The hosts of "a.b.c.d/prefix", or nullopt with *error (the user's message).
std::optional<Block> parse_block(const std::string& cidr, std::string* error);

}  // namespace vl::sweep
