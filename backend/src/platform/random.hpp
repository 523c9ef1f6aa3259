// Random bytes from the kernel, for identifiers, nonces and keys alike. One rule for every caller:
// the call waits until the kernel's source is ready (only at early boot), reads again after an
// interruption or a short read, and ends the program if the source fails, as no caller can go on
// safely with bytes that are not random.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

namespace vl {

void random_bytes(std::span<std::uint8_t> out);

// A value of a plain type made of random bytes.
template <class T>
  requires std::is_trivially_copyable_v<T>
T random_value() {
  T v;
  random_bytes({reinterpret_cast<std::uint8_t*>(&v), sizeof v});
  return v;
}

}  // namespace vl
