// The byte stream of a Telnet server, arriving in pieces of any size: the first byte of the input
// sets the piece length. Parsing in pieces gives what parsing the whole stream at once gives, as
// long as no subnegotiation outgrows the limit after which it is dropped (where it is cut off then
// depends on what has arrived).
#include "support.hpp"
#include "terminal/telnet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = data[0] % 16 + 1;
  std::string_view stream = vl::fuzz::text(data + 1, size - 1);

  std::string carry(stream);
  auto once = vl::telnet_parse(carry);
  vl::fuzz::expect(once.used <= carry.size(), "no more is used than was given");

  std::string data_out, replies_out, pending;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    pending += stream.substr(at, piece);
    auto p = vl::telnet_parse(pending);
    vl::fuzz::expect(p.used <= pending.size(), "no more is used than was given");
    data_out += p.data;
    replies_out += p.replies;
    pending.erase(0, p.used);
  }
  if (stream.size() > 1024) return 0;
  vl::fuzz::expect(data_out == once.data, "the screen gets the same bytes however the stream is cut");
  vl::fuzz::expect(replies_out == once.replies, "the server gets the same replies however the stream is cut");
  vl::fuzz::expect(pending == carry.substr(once.used), "the same bytes wait for more input");
  return 0;
}
