// Serial ports on Linux: opening a tty device for exclusive raw use at any baud rate, and the
// list of the machine's ports from sysfs.
#pragma once

#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

class SerialPort {
 public:
  // Opens `path` read-write for this process alone (an advisory lock that other programs
  // honour), raw, 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS off.
  // Modem-line calls a device does not support (a pseudo-terminal) are ignored.
  static std::optional<SerialPort> open(const std::string& path, std::uint32_t baud, std::string* error);

  // A second handle to the same open port (for the reader).
  std::optional<SerialPort> try_clone(std::string* error) const;

  int fd() const { return fd_.get(); }
  // Writes all bytes unless the port takes none of them for `limit`; answers false then.
  bool write_all(std::string_view bytes, std::chrono::milliseconds limit);

 private:
  explicit SerialPort(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

struct SerialPortInfo {
  enum class Type { Usb, Pci, Bluetooth, Unknown };
  std::string name;  // the device path, e.g. /dev/ttyUSB0
  Type type = Type::Unknown;
  std::uint16_t vid = 0, pid = 0;
  std::optional<std::string> manufacturer, product;
};

// The ports under `sysfs_root`/class/tty that stand for a device present; their names are
// `dev_dir`/<name>. Nullopt with `error` when the class folder cannot be read.
std::optional<std::vector<SerialPortInfo>> enumerate_serial_ports(const std::filesystem::path& sysfs_root,
                                                                  const std::filesystem::path& dev_dir,
                                                                  std::string* error);

}  // namespace vl
