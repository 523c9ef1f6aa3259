#include "platform/serial_port.hpp"
#include "support/slow_view.hpp"
#include "support/terminal_peers.hpp"
#include "terminal/terminal_state.hpp"
#include "terminal/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using vl::Json;
using vl::SerialPortInfo;
using vl::test::pane_events;
using vl::test::TestApp;

TEST(SerialPorts, LabelsAndOrder) {
  using T = SerialPortInfo::Type;
  std::vector<SerialPortInfo> ports = {
      {"COM5", T::Usb, 0x0403, 0x6001, " FTDI ", "USB Serial Port"},
      {"COM2", T::Usb, 0x0403, 0x6001, std::nullopt, "  "},
      {"COM10", T::Usb, 0x10c4, 0xea60, "", "CP2102 USB to UART"},
      {"COM1", T::Pci, 0, 0, {}, {}},
      {"COM7", T::Bluetooth, 0, 0, {}, {}},
      {"COM3", T::Unknown, 0, 0, {}, {}},
  };
  auto rows = vl::serial_port_rows(ports);
  const std::string dash = " \xE2\x80\x94 ";
  Json want = Json::array({
      Json{{"path", "COM1"}, {"kind", "pci"}, {"label", "COM1" + dash + "PCI"}},
      Json{{"path", "COM10"}, {"kind", "usb"}, {"label", "COM10" + dash + "CP2102 USB to UART"}},
      Json{{"path", "COM2"}, {"kind", "usb"}, {"label", "COM2" + dash + "USB 0403:6001"}},
      Json{{"path", "COM3"}, {"kind", "unknown"}, {"label", "COM3"}},
      Json{{"path", "COM5"}, {"kind", "usb"}, {"label", "COM5" + dash + "FTDI USB Serial Port"}},
      Json{{"path", "COM7"}, {"kind", "bluetooth"}, {"label", "COM7" + dash + "Bluetooth"}},
  });
  EXPECT_EQ(rows.dump(), want.dump());
}

// A sysfs tree as the kernel lays it out for a few kinds of port.
class FakeSysfs {
 public:
  FakeSysfs() {
    root_ = dir_.path() / "sys";
    for (auto bus : {"usb", "usb-serial", "pci", "pnp", "platform"}) fs::create_directories(root_ / "bus" / bus);
    fs::create_directories(root_ / "class" / "tty");
  }
  // A tty whose device sits at `device` (relative to devices/), of `subsystem`.
  void tty(const std::string& name, const std::string& device, const std::string& subsystem,
           std::optional<std::string> type = {}) {
    fs::path dev = root_ / "devices" / device;
    fs::path node = dev / "tty" / name;
    fs::create_directories(node);
    subsystem_link(dev, subsystem);
    fs::create_directory_symlink(dev, node / "device");
    if (type) std::ofstream(node / "type") << *type << "\n";
    fs::create_directory_symlink(node, root_ / "class" / "tty" / name);
  }
  void virtual_tty(const std::string& name) {
    fs::path node = root_ / "devices" / "virtual" / "tty" / name;
    fs::create_directories(node);
    fs::create_directory_symlink(node, root_ / "class" / "tty" / name);
  }
  void usb_device(const std::string& dir, const char* vid, const char* pid, std::optional<std::string> maker,
                  std::optional<std::string> product) {
    fs::path d = root_ / "devices" / dir;
    fs::create_directories(d);
    subsystem_link(d, "usb");
    std::ofstream(d / "idVendor") << vid << "\n";
    std::ofstream(d / "idProduct") << pid << "\n";
    if (maker) std::ofstream(d / "manufacturer") << *maker << "\n";
    if (product) std::ofstream(d / "product") << *product << "\n";
  }
  void subsystem_link(const fs::path& dev, const std::string& subsystem) {
    fs::create_directories(dev);
    if (!fs::exists(fs::symlink_status(dev / "subsystem")))
      fs::create_directory_symlink(root_ / "bus" / subsystem, dev / "subsystem");
  }
  const fs::path& root() const { return root_; }

 private:
  vl::test::TempDir dir_;
  fs::path root_;
};

TEST(SerialPorts, EnumeratesFromSysfs) {
  FakeSysfs sys;
  const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-2";
  sys.usb_device(usb, "0403", "6001", "FTDI", "FT232R USB UART");
  sys.subsystem_link(sys.root() / "devices" / usb / "1-2:1.0", "usb");  // the interface, no ids
  sys.tty("ttyUSB0", usb + "/1-2:1.0/ttyUSB0", "usb-serial");
  sys.usb_device("pci0000:00/0000:00:14.0/usb1/1-3", "2341", "0043", {}, {});
  sys.tty("ttyACM0", "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0", "usb");
  sys.tty("ttyS0", "pnp0/00:04", "pnp", "4");
  sys.tty("ttyS1", "platform/serial8250", "platform", "0");  // a slot without hardware
  sys.tty("ttyS4", "pci0000:00/0000:00:16.3", "pci", "4");
  sys.virtual_tty("tty1");
  sys.virtual_tty("rfcomm0");

  std::string error;
  auto ports = vl::enumerate_serial_ports(sys.root(), "/dev", &error);
  ASSERT_TRUE(ports) << error;
  const std::string dash = " \xE2\x80\x94 ";
  Json want = Json::array({
      Json{{"path", "/dev/rfcomm0"}, {"kind", "bluetooth"}, {"label", "/dev/rfcomm0" + dash + "Bluetooth"}},
      Json{{"path", "/dev/ttyACM0"}, {"kind", "usb"}, {"label", "/dev/ttyACM0" + dash + "USB 2341:0043"}},
      Json{{"path", "/dev/ttyS0"}, {"kind", "unknown"}, {"label", "/dev/ttyS0"}},
      Json{{"path", "/dev/ttyS4"}, {"kind", "pci"}, {"label", "/dev/ttyS4" + dash + "PCI"}},
      Json{{"path", "/dev/ttyUSB0"}, {"kind", "usb"}, {"label", "/dev/ttyUSB0" + dash + "FTDI FT232R USB UART"}},
  });
  EXPECT_EQ(vl::serial_port_rows(*ports).dump(), want.dump());

  EXPECT_FALSE(vl::enumerate_serial_ports(sys.root() / "missing", "/dev", &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(SerialPorts, ListCommandAnswersAnArray) {
  TestApp t;
  auto out = t.call("list_serial_ports");
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_TRUE(out.json().is_array());
}

TEST(SerialPorts, SessionOverPtyPair) {
  vl::test::PtyPair line;
  ASSERT_TRUE(line.running());
  TestApp t;
  ASSERT_TRUE(t.call("terminal_connect_serial", {{"paneId", "s"}, {"path", line.a()}, {"baud", 250000}}).ok());
  ASSERT_TRUE(vl::test::wait_pane_event(t, "s", "terminal://connected"));

  int peer = ::open(line.b().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(t.call("terminal_write", {{"paneId", "s"}, {"data", "AT\r"}}).ok());
  std::string got;
  char buf[64];
  while (got.size() < 3) {
    auto n = ::read(peer, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "AT\r");
  ASSERT_EQ(::write(peer, "OK\r\n\xff", 5), 5);
  ASSERT_TRUE(vl::test::wait_pane_output(t, "s", "OK\r\n\xff"));

  EXPECT_TRUE(t.call("terminal_resize", {{"paneId", "s"}, {"cols", 90}, {"rows", 20}}).ok());
  EXPECT_EQ(t.call("terminal_status", {{"paneId", "s"}}).json().dump(),
            R"({"connectionId":null,"alive":false,"buffer":""})");

  // The port is ours alone while the session runs.
  auto busy = vl::SerialPort::open(line.a(), 9600, &got);
  EXPECT_FALSE(busy);
  EXPECT_EQ(got, "Device or resource busy");

  // Reconnecting the pane to the same port at once works: the old session hands it over.
  ASSERT_TRUE(t.call("terminal_connect_serial", {{"paneId", "s"}, {"path", line.a()}, {"baud", 115200}}).ok());
  ASSERT_TRUE(vl::test::wait_pane_event(t, "s", "terminal://connected", 2));
  EXPECT_TRUE(pane_events(t.sink().events(), "s", "terminal://error").empty());
  EXPECT_TRUE(pane_events(t.sink().events(), "s", "terminal://closed").empty()) << "the old close is dropped";

  // The line going away ends the session with its pending output and no error.
  ::close(peer);
  line.stop();
  ASSERT_TRUE(vl::test::wait_pane_event(t, "s", "terminal://closed"));
  EXPECT_TRUE(pane_events(t.sink().events(), "s", "terminal://error").empty());
}

// A view that falls behind stops the reading of the port: the other end's writes wait, and what
// it wrote arrives whole and in order.
TEST(SerialPorts, SlowViewGetsEveryByteAndHoldsTheSessionBack) {
  vl::test::PtyPair line;
  ASSERT_TRUE(line.running());
  TestApp t;
  vl::test::SlowView view(t, "s", "BEGIN-42\n", "END-42",
                          {std::chrono::microseconds(100), 4u << 20, std::chrono::milliseconds(1500)});
  ASSERT_TRUE(t.call("terminal_view", {{"paneId", "s"}, {"attached", true}}).ok());
  ASSERT_TRUE(t.call("terminal_connect_serial", {{"paneId", "s"}, {"path", line.a()}, {"baud", 115200}}).ok());
  ASSERT_TRUE(vl::test::wait_pane_event(t, "s", "terminal://connected"));

  std::string payload;
  for (std::uint32_t x = 1; payload.size() < (20u << 20); x = x * 1103515245u + 12345u) payload.push_back(char(x >> 24));
  std::string stream = "BEGIN-42\n" + payload + "END-42";
  int peer = ::open(line.b().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(peer, 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < stream.size();) {
      auto n = ::write(peer, stream.data() + at, std::min<std::size_t>(stream.size() - at, 65536));
      if (n > 0) at += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
  });
  bool finished = view.wait_finished(std::chrono::seconds(120));
  writer.join();
  ::close(peer);
  ASSERT_TRUE(finished) << view.received() << " bytes received";
  EXPECT_EQ(view.between(), payload.size());
  EXPECT_EQ(view.sha256(), vl::test::sha256_hex(payload));
  EXPECT_TRUE(view.stalled_once());
  EXPECT_LE(view.peak_unacknowledged(), vl::PaneFlow::kHigh + (1u << 20));
}

TEST(SerialPorts, OpenFailures) {
  vl::test::PtyPair line;
  ASSERT_TRUE(line.running());
  int holder = ::open(line.a().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);  // another program holds the port
  TestApp t;
  const struct {
    std::string path;
    std::uint32_t baud;
    std::string message;
  } cases[] = {
      {"/dev/ttyVL-missing", 9600, "Could not open /dev/ttyVL-missing at 9600 baud: No such file or directory"},
      {line.a(), 9600, "Could not open " + line.a() + " at 9600 baud: Device or resource busy"},
      {"/dev/null", 9600, "Could not open /dev/null at 9600 baud: Inappropriate ioctl for device"},
      {line.b(), 0, "Could not open " + line.b() + " at 0 baud: the baud rate must be above 0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string pane = "e" + std::to_string(n++);
    ASSERT_TRUE(t.call("terminal_connect_serial", {{"paneId", pane}, {"path", c.path}, {"baud", c.baud}}).ok());
    ASSERT_TRUE(vl::test::wait_pane_event(t, pane, "terminal://closed")) << c.path;
    auto errors = pane_events(t.sink().events(), pane, "terminal://error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["message"], c.message);
    EXPECT_TRUE(pane_events(t.sink().events(), pane, "terminal://connected").empty());
  }
  ::close(holder);
}

}  // namespace
