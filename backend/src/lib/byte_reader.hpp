// A bounded reader over received bytes. Every read is checked against the end; the first read
// that does not fit sets a failure flag that stays set, and reads after it yield zeros and empty
// spans, so a decoder tests ok() once where a malformed element must end its walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vl {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool ok() const { return ok_; }
  std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
  std::size_t position() const { return pos_; }

  std::uint8_t u8() {
    auto b = bytes(1);
    return b.empty() ? 0 : b[0];
  }
  std::uint16_t u16() {  // big-endian
    auto b = bytes(2);
    return b.empty() ? 0 : static_cast<std::uint16_t>(b[0] << 8 | b[1]);
  }
  std::uint32_t u32() {  // big-endian
    auto b = bytes(4);
    return b.empty() ? 0 : (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
  }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (!ok_ || n > data_.size() - pos_) {
      ok_ = false;
      return {};
    }
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  void skip(std::size_t n) { bytes(n); }
  // A reader limited to the next n bytes, which this reader moves past.
  ByteReader sub(std::size_t n) {
    auto b = bytes(n);
    ByteReader r(b);
    r.ok_ = ok_;
    return r;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace vl
