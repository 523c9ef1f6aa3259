// termios2 comes from the kernel's own header, which cannot share a unit with <termios.h>.
#include "platform/serial_port.hpp"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vl {

namespace fs = std::filesystem;

std::optional<SerialPort> SerialPort::open(const std::string& path, std::uint32_t baud, std::string* error) {
  if (baud == 0) {
    *error = "the baud rate must be above 0";
    return std::nullopt;
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    *error = std::strerror(errno);
    return std::nullopt;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? std::strerror(EBUSY) : std::strerror(errno);
    return std::nullopt;
  }
  struct termios2 tio {};
  if (::ioctl(fd.get(), TCGETS2, &tio) != 0) {
    *error = std::strerror(errno);
    return std::nullopt;
  }
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::ioctl(fd.get(), TCSETS2, &tio) != 0) {
    *error = std::strerror(errno);
    return std::nullopt;
  }
  // Hold DTR and RTS off; a pseudo-terminal has no modem lines and refuses the call.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd.get(), TIOCMBIC, &lines);
  return SerialPort(std::move(fd));
}

std::optional<SerialPort> SerialPort::try_clone(std::string* error) const {
  UniqueFd copy(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) {
    *error = std::strerror(errno);
    return std::nullopt;
  }
  return SerialPort(std::move(copy));
}

bool SerialPort::write_all(std::string_view bytes, std::chrono::milliseconds limit) {
  while (!bytes.empty()) {
    auto n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    pollfd pfd{fd_.get(), POLLOUT, 0};
    if (::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) return false;
  }
  return true;
}

namespace {

std::optional<std::string> read_attr(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string subsystem_of(const fs::path& dir) {
  std::error_code ec;
  auto target = fs::read_symlink(dir / "subsystem", ec);
  return ec ? std::string() : target.filename().string();
}

std::uint16_t hex16(const std::optional<std::string>& s) {
  if (!s) return 0;
  try {
    return static_cast<std::uint16_t>(std::stoul(*s, nullptr, 16));
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::optional<std::vector<SerialPortInfo>> enumerate_serial_ports(const fs::path& sysfs_root, const fs::path& dev_dir,
                                                                  std::string* error) {
  std::error_code rec;
  fs::path root = fs::weakly_canonical(sysfs_root, rec);
  fs::path class_dir = sysfs_root / "class" / "tty";
  std::error_code ec;
  fs::directory_iterator it(class_dir, ec);
  if (ec) {
    *error = class_dir.string() + ": " + ec.message();
    return std::nullopt;
  }
  std::vector<SerialPortInfo> out;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    SerialPortInfo info;
    info.name = (dev_dir / name).string();
    fs::path tty = entry.path();
    std::error_code dec;
    fs::path device = fs::canonical(tty / "device", dec);
    if (dec) {
      // Virtual terminals and the like have no device; Bluetooth RFCOMM links are the exception.
      if (name.rfind("rfcomm", 0) == 0) {
        info.type = SerialPortInfo::Type::Bluetooth;
        out.push_back(std::move(info));
      }
      continue;
    }
    // A UART slot that the driver reserves without hardware behind it.
    if (auto type = read_attr(tty / "type"); type && *type == "0") continue;

    std::string subsystem = subsystem_of(device);
    if (subsystem == "bluetooth" || name.rfind("rfcomm", 0) == 0) {
      info.type = SerialPortInfo::Type::Bluetooth;
    } else if (subsystem == "pci") {
      info.type = SerialPortInfo::Type::Pci;
    }
    // A USB adapter: the nearest USB device above the port carries its ids and names.
    for (fs::path p = device; p != root && p != p.parent_path(); p = p.parent_path()) {
      if (subsystem_of(p) == "usb" && fs::exists(p / "idVendor")) {
        info.type = SerialPortInfo::Type::Usb;
        info.vid = hex16(read_attr(p / "idVendor"));
        info.pid = hex16(read_attr(p / "idProduct"));
        info.manufacturer = read_attr(p / "manufacturer");
        info.product = read_attr(p / "product");
        break;
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace vl
