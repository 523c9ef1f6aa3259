// Telnet: the protocol filter of a Telnet pane. Every option the server offers or asks for is
// refused, so the line stays a plain network virtual terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vl {

struct TelnetParsed {
  std::string data;     // bytes for the screen
  std::string replies;  // bytes for the server
  std::size_t used = 0; // bytes of the input consumed; the rest waits for more input
};

// Parses the bytes received and not yet used (`carry`). Pure.
TelnetParsed telnet_parse(std::string_view carry);

}  // namespace vl
