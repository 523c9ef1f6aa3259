#include "discovery/capture.hpp"
#include "platform/packet_socket.hpp"
#include "support/discovery_frames.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace {

using vl::test::NetNs;
using vl::test::NsEnter;
using vl::test::TestApp;

TEST(Capture, PresenceAndFixedAnswers) {
  TestApp t;
  auto present = t.call("is_npcap_available");
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(present.json(), true);  // AF_PACKET is part of every kernel these tests run on

  auto install = t.call("install_npcap");
  ASSERT_FALSE(install.ok());
  EXPECT_NE(install.error_text().find("built into Linux"), std::string::npos) << install.error_text();
  auto bpf = t.call("fix_bpf_permissions");
  ASSERT_FALSE(bpf.ok());
  EXPECT_EQ(bpf.error_text(), "BPF permission fix is only supported on macOS.");
}

TEST(Capture, ListsInterfacesWithFactsInOrder) {
  NetNs ns("cap");
  ASSERT_TRUE(ns.ok());
  ASSERT_EQ(ns.run("ip link add name Zd type veth peer name ad0 && ip link add name ad type veth peer name down0 && "
                   "ip link set dev ad address 02:00:00:00:00:0a && ip link set dev ad alias Uplink && "
                   "ip link set dev ad addrgenmode none && ip link set dev Zd addrgenmode none && "
                   "ip link set dev ad0 addrgenmode none && "
                   "ip addr add 10.9.0.1/24 dev ad && ip addr add 10.9.1.1/16 dev ad && "
                   "ip addr add 2001:db8::1/64 dev ad nodad && "
                   "ip link set dev Zd up && ip link set dev ad up && ip link set dev ad0 up"),
            0);
  NsEnter in(ns);
  ASSERT_TRUE(in.ok());
  TestApp t;
  auto out = t.call("list_interfaces");
  ASSERT_TRUE(out.ok()) << out.error_text();
  std::vector<std::string> names;
  for (const auto& rec : out.json()) names.push_back(rec["name"]);
  // Non-loopback first, up before down, then names byte for byte.
  EXPECT_EQ(names, (std::vector<std::string>{"Zd", "ad", "ad0", "down0", "lo"}));

  const auto& ad = out.json()[1];
  vl::Json expected = vl::Json::parse(R"({"name":"ad","description":"Uplink","ipv4":["10.9.0.1","10.9.1.1"],
      "ipv6":["2001:db8::1"],"mac":"02:00:00:00:00:0a","is_up":true,"is_loopback":false})");
  // The kernel's word on the link comes from sysfs, which shows the namespace it was mounted in.
  expected["is_wireless"] = ad["is_wireless"];
  EXPECT_EQ(ad.dump(), expected.dump());
  EXPECT_TRUE(ad["is_wireless"].is_null() || ad["is_wireless"] == false) << ad.dump();
  const auto& down = out.json()[3];
  EXPECT_TRUE(down["description"].is_null());
  EXPECT_EQ(down["is_up"], false);
  const auto& lo = out.json()[4];
  EXPECT_EQ(lo["is_loopback"], true);
  EXPECT_EQ(lo["mac"], "00:00:00:00:00:00");  // passed on; the tools filter it themselves
  EXPECT_EQ(lo["ipv4"], vl::Json::array({"127.0.0.1"}));
}

TEST(Capture, SortIsStableOnEqualKeys) {
  std::vector<vl::CaptureInterface> list(3);
  list[0].name = "b";
  list[0].description = "first";
  list[1].name = "a";
  list[1].is_loopback = true;
  list[2].name = "b";
  list[2].description = "second";
  auto j = vl::interface_list_json(list);
  EXPECT_EQ(j[0]["description"], "first");
  EXPECT_EQ(j[1]["description"], "second");
  EXPECT_EQ(j[2]["name"], "a");
  EXPECT_TRUE(j[2]["mac"].is_null());
}

// Wireless or not is what the kernel says of the interface, never what its name looks like.
TEST(Capture, WirelessAsTheKernelTells) {
  vl::test::TempDir dir;
  const auto& root = dir.path();
  for (const char* dir : {"class/net/wlp2s0", "class/net/eth1/wireless", "class/net/usb0/phy80211"})
    std::filesystem::create_directories(root / dir);
  std::vector<vl::CaptureInterface> list(4);
  const char* names[] = {"wlp2s0", "eth1", "usb0", "gone0"};
  for (std::size_t i = 0; i < list.size(); ++i) list[i].name = names[i];
  auto j = vl::interface_list_json(list, root.string());
  std::map<std::string, vl::Json> seen;
  for (const auto& rec : j) seen[rec["name"]] = rec["is_wireless"];
  EXPECT_EQ(seen["wlp2s0"], false);
  EXPECT_EQ(seen["eth1"], true);
  EXPECT_EQ(seen["usb0"], true);
  EXPECT_TRUE(seen["gone0"].is_null());
}

// A capture opened on one interface hands out only that interface's frames, even while another
// interface is busy with discovery frames at the moment the capture opens.
TEST(Capture, ChannelSeesOnlyItsOwnInterface) {
  NetNs ns("capch");
  ASSERT_TRUE(ns.ok());
  ASSERT_EQ(ns.run("ip link add x0 type veth peer name x1 && ip link add y0 type veth peer name y1 && "
                   "for i in x0 x1 y0 y1; do ip link set $i addrgenmode none && ip link set $i up; done"),
            0);
  NsEnter in(ns);
  ASSERT_TRUE(in.ok());
  // A flood of LLDP frames from an address of its own on y0.
  std::atomic<bool> done{false};
  std::thread flood([&] {
    vl::UniqueFd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(::if_nametoindex("y0"));
    to.sll_halen = 6;
    std::uint8_t frame[60] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e, 0x02, 0, 0, 0, 0, 0x79, 0x88, 0xcc};
    while (!done)
      ::sendto(fd.get(), frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  });
  vl::PacketSocketSettings settings;
  settings.read_timeout = std::chrono::milliseconds(50);
  int strays = 0;
  for (int round = 0; round < 50 && !strays; ++round) {
    vl::PacketSocket channel("x0", settings);
    for (;;) {
      std::error_code ec;
      auto f = channel.next(ec);
      if (ec) break;  // the read time-out: x0 is quiet
      strays += f.size() >= 14 && f[11] == 0x79;
    }
  }
  done = true;
  flood.join();
  EXPECT_EQ(strays, 0);
}

// The capture of this process (as root) lets through what the helper's relay lets through: LLDP
// and CDP, an 802.1Q tag put back in place, and no other frame of the link.
TEST(Capture, HandsOutOnlyDiscoveryFrames) {
  NetNs ns("capdf");
  ASSERT_TRUE(ns.ok());
  ASSERT_EQ(ns.run("ip link add x0 type veth peer name x1 && for i in x0 x1; do ip link set $i addrgenmode none && "
                   "ip link set $i up; done"),
            0);
  NsEnter in(ns);
  ASSERT_TRUE(in.ok());
  std::vector<std::uint8_t> tagged = vl::test::kLldpFrame;
  tagged.insert(tagged.begin() + 12, {0x81, 0x00, 0x00, 0x07});
  const std::set<std::vector<std::uint8_t>> wanted = {vl::test::kLldpFrame, vl::test::kCdpFrame, tagged};
  std::vector<std::uint8_t> arp(60, 0), vtp = vl::test::kCdpFrame;
  std::fill(arp.begin(), arp.begin() + 6, 0xff);
  arp[12] = 0x08, arp[13] = 0x06;
  vtp[21] = 0x03;  // SNAP protocol 0x2003: VTP to the CDP address
  vl::UniqueFd out(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(::if_nametoindex("x1"));
  to.sll_halen = 6;
  auto send = [&](const std::vector<std::uint8_t>& f) {
    ::sendto(out.get(), f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };

  vl::PacketSocketSettings settings;
  settings.read_timeout = std::chrono::milliseconds(100);
  vl::PacketSocket channel("x0", settings);
  std::set<std::vector<std::uint8_t>> heard;
  int strays = 0;
  for (int round = 0; round < 20 && heard.size() < wanted.size(); ++round) {
    for (const auto& f : {arp, vtp, vl::test::kLldpFrame, vl::test::kCdpFrame, tagged}) send(f);
    for (;;) {
      std::error_code ec;
      auto f = channel.next(ec);
      if (ec) break;
      std::vector<std::uint8_t> bytes(f.begin(), f.end());
      if (wanted.count(bytes)) heard.insert(bytes);
      else ++strays;
    }
  }
  EXPECT_EQ(heard, wanted);
  EXPECT_EQ(strays, 0);
}

}  // namespace
