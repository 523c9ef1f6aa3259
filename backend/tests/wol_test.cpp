#include "support/mtr_netns.hpp"
#include "support/test_app.hpp"
#include "wol/wol.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

using vl::Json;

const std::string kMacError = "Enter a 12-digit MAC address (e.g. 00:1A:2B:3C:4D:5E)";

TEST(Wol, MacForms) {
  std::array<std::uint8_t, 6> want{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  for (const char* ok : {"00:1A:2B:3C:4D:5E", "00-1a-2b-3c-4d-5e", "001A.2B3C.4D5E", "001A2B3C4D5E", " 00 1a 2b 3c 4d 5e "})
    EXPECT_EQ(vl::wol::parse_mac(ok), want) << ok;
  for (const char* bad : {"00\t1A2B3C4D5E", "00_1A_2B_3C_4D_5E", "001A2B3C4D5", "001A2B3C4D5E0", "001A2B3C4D5G", ""})
    EXPECT_EQ(vl::wol::parse_mac(bad), std::nullopt) << bad;
  auto p = vl::wol::magic_packet(want);
  ASSERT_EQ(p.size(), 102u);
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 6), std::vector<std::uint8_t>(6, 0xFF));
  for (int i = 0; i < 16; ++i)
    EXPECT_TRUE(std::equal(want.begin(), want.end(), p.begin() + 6 + 6 * i)) << i;
}

// Sends through the command and receives the packet on UDP port 9 inside a namespace of the test:
// a veth pair with a default route, so broadcasts leave and are looped back to local sockets.
TEST(Wol, MagicPacketArrivesOnPort9) {
  std::string ns = "vlwol" + std::to_string(::getpid());
  struct Cleanup {
    std::string ns;
    ~Cleanup() { vl::test::sh("ip netns del " + ns + " 2>/dev/null"); }
  } cleanup{ns};
  ASSERT_EQ(vl::test::sh("set -e; ip netns add " + ns + "; ip -n " + ns + " link set lo up; ip -n " + ns +
                         " link add w0 type veth peer name w1; ip -n " + ns + " addr add 10.204.0.1/24 dev w0; ip -n " +
                         ns + " link set w0 up; ip -n " + ns + " link set w1 up; ip -n " + ns +
                         " route add default via 10.204.0.2"),
            0);
  vl::test::EnterNetns in(ns);
  vl::test::TestApp t;

  int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  ::setsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(9);
  ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto receive = [&]() -> std::vector<std::uint8_t> {
    pollfd pfd{rx, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) != 1) return {};
    std::vector<std::uint8_t> buf(2048);
    auto n = ::recv(rx, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
  };
  auto want = vl::wol::magic_packet({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});

  for (Json bcast : {Json(nullptr), Json("   "), Json("10.204.0.255")}) {
    Json args = {{"mac", "00-1a-2b-3c-4d-5e"}};
    if (!bcast.is_null()) args["broadcast"] = bcast;
    auto out = t.call("wake_on_lan", args);
    ASSERT_TRUE(out.ok()) << bcast.dump() << " " << out.error_text();
    EXPECT_TRUE(out.json().is_null());
    EXPECT_EQ(receive(), want) << bcast.dump();
  }
  ::close(rx);
}

TEST(Wol, Refusals) {
  vl::test::TestApp t;
  struct Case {
    Json args;
    std::string want;
  } cases[] = {
      {{{"mac", "001A2B3C4D5"}}, kMacError},
      {{{"mac", "zz:1A:2B:3C:4D:5E"}, {"broadcast", "nope"}}, kMacError},  // the MAC is checked first
      {{{"mac", "001A2B3C4D5E"}, {"broadcast", " 192.168.1 "}}, "Invalid broadcast address: 192.168.1"},
      {{{"mac", "001A2B3C4D5E"}, {"broadcast", "0x7f.1"}}, "Invalid broadcast address: 0x7f.1"},
      {{{"mac", "001A2B3C4D5E"}, {"broadcast", "::1"}}, "Invalid broadcast address: ::1"},
      {{{"broadcast", "1.2.3.4"}}, "command wake_on_lan missing required key mac"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.call("wake_on_lan", c.args).error_text(), c.want) << c.args.dump();
}

}  // namespace
