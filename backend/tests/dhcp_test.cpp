#include "dhcp/probe.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using vl::Json;
using vl::test::NetNs;
using vl::test::NsEnter;
using Bytes = std::vector<std::uint8_t>;

TEST(Dhcp, DiscoverLayout) {
  auto p = vl::dhcp::build_discover(0x01020304, {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee});
  ASSERT_EQ(p.size(), 254u);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 12), Bytes({1, 1, 6, 0, 1, 2, 3, 4, 0, 0, 0x80, 0}));
  EXPECT_EQ(Bytes(p.begin() + 28, p.begin() + 34), Bytes({0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee}));
  EXPECT_EQ(Bytes(p.begin() + 236, p.end()),
            Bytes({0x63, 0x82, 0x53, 0x63, 0x35, 0x01, 0x01, 0x37, 0x04, 0x01, 0x03, 0x06, 0x33, 0x39, 0x02, 0x05,
                   0xdc, 0xff}));
  EXPECT_TRUE(std::all_of(p.begin() + 34, p.begin() + 236, [](auto b) { return b == 0; }));
}

// A BOOTREPLY of transaction 0x11223344 offering 192.0.2.50, with the given options after the
// cookie (an end option is not added).
Bytes reply(Bytes options, std::uint8_t op = 2) {
  Bytes d(240, 0);
  d[0] = op;
  d[4] = 0x11, d[5] = 0x22, d[6] = 0x33, d[7] = 0x44;
  d[16] = 192, d[17] = 0, d[18] = 2, d[19] = 50;
  d[236] = 0x63, d[237] = 0x82, d[238] = 0x53, d[239] = 0x63;
  d.insert(d.end(), options.begin(), options.end());
  return d;
}

TEST(Dhcp, ReadsOffers) {
  const Bytes offer = {53, 1, 2};
  const Bytes server = {54, 4, 192, 0, 2, 1};
  auto row = [](const Bytes& d) {
    auto o = vl::dhcp::parse_offer(d, 0x11223344, "198.51.100.9");
    return o ? o->to_json() : Json(nullptr);
  };
  auto full = row(reply({53, 1, 2, 0, 54, 4, 192, 0, 2, 1, 1, 4, 255, 255, 255, 0, 3, 8, 192, 0, 2, 1, 192, 0, 2, 2,
                         6, 8, 192, 0, 2, 53, 192, 0, 2, 54, 51, 4, 0, 0, 0x0e, 0x10, 255, 1, 4, 9, 9, 9, 9}));
  EXPECT_EQ(full, Json::parse(R"({"serverIp":"192.0.2.1","offeredIp":"192.0.2.50","subnet":"255.255.255.0",
      "router":"192.0.2.1","dns":["192.0.2.53","192.0.2.54"],"leaseSecs":3600})"));

  struct Case {
    const char* what;
    Bytes datagram;
    const char* key;
    Json want;
  } cases[] = {
      {"no option 54: the sender", reply(offer), "serverIp", "198.51.100.9"},
      {"dns of 6 bytes", reply({53, 1, 2, 6, 6, 1, 1, 1, 1, 2, 2}), "dns", Json::array({"1.1.1.1"})},
      {"dns of 3 bytes", reply({53, 1, 2, 6, 3, 1, 1, 1}), "dns", Json::array()},
      {"repeated dns adds", reply({53, 1, 2, 6, 4, 1, 1, 1, 1, 6, 4, 2, 2, 2, 2}), "dns", Json::array({"1.1.1.1", "2.2.2.2"})},
      {"subnet of wrong length", reply({53, 1, 2, 1, 3, 255, 255, 0}), "subnet", nullptr},
      {"nothing after the end option", reply({53, 1, 2, 1, 4, 255, 255, 255, 0, 255, 0, 1, 4, 9, 9, 9, 9}), "subnet",
       "255.255.255.0"},
      {"options cut short", reply({53, 1, 2, 54, 4, 192, 0, 2, 1, 51, 4, 0, 0}), "leaseSecs", nullptr},
      {"cut short keeps earlier", reply({53, 1, 2, 54, 4, 192, 0, 2, 1, 51, 4, 0, 0}), "serverIp", "192.0.2.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(row(c.datagram)[c.key], c.want) << c.what;

  Bytes other_xid = reply(offer);
  other_xid[7] = 0x45;
  Bytes no_cookie = reply(offer);
  no_cookie[239] = 0;
  Bytes zero_yiaddr = reply(offer);
  zero_yiaddr[19] = 0, zero_yiaddr[16] = 0, zero_yiaddr[18] = 0;
  Bytes short_one = reply(offer);
  short_one.resize(239);
  EXPECT_EQ(row(zero_yiaddr)["offeredIp"], nullptr);
  zero_yiaddr[20] = 192;  // the next server's address (siaddr) that follows it is no offered address
  EXPECT_EQ(row(zero_yiaddr)["offeredIp"], nullptr);
  for (const Bytes& d : {reply({53, 1, 5}), reply({53, 1, 6}), other_xid, no_cookie, reply(offer, 1),
                         short_one, reply({53, 2, 2, 2}),
                         reply({54, 4, 192, 0, 2, 1})})
    EXPECT_TRUE(row(d).is_null());
}

TEST(Dhcp, ProbeFindsDnsmasq) {
  NetNs client("dhcpc"), server("dhcps");
  ASSERT_TRUE(client.ok() && server.ok());
  ASSERT_TRUE(vl::test::link_veth(client, "cli0", "10.66.0.9/24", server, "srv0", "10.66.0.1/24", true));
  ASSERT_EQ(client.run("ip link set dev cli0 address 02:aa:bb:cc:dd:ee"), 0);
  vl::test::DhcpServer dhcp(server, "srv0", "10.66.0.50,10.66.0.60,255.255.255.0,1h",
                            {"3,10.66.0.1", "6,10.66.0.1,10.66.0.2"}, vl::ChildOutput::Pipe);
  ASSERT_TRUE(dhcp.ok());

  std::unique_ptr<vl::test::TestApp> t;
  {
    NsEnter in(client);
    ASSERT_TRUE(in.ok());
    t = std::make_unique<vl::test::TestApp>();
  }
  auto out = t->call("dhcp_probe", {{"timeoutMs", 1500}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  ASSERT_EQ(out.json().size(), 1u) << out.json().dump();
  auto row = out.json()[0];
  EXPECT_EQ(row["serverIp"], "10.66.0.1");
  EXPECT_EQ(row["subnet"], "255.255.255.0");
  EXPECT_EQ(row["router"], "10.66.0.1");
  EXPECT_EQ(row["dns"], Json::array({"10.66.0.1", "10.66.0.2"}));
  EXPECT_EQ(row["leaseSecs"], 3600);
  auto offered = row["offeredIp"].get<std::string>();
  EXPECT_EQ(offered.rfind("10.66.0.", 0), 0u);
  dhcp.process().terminate_and_reap();
  std::string log;
  char buf[4096];
  auto err = dhcp.process().take_stderr();
  for (ssize_t n; (n = ::read(err.get(), buf, sizeof buf)) > 0;) log.append(buf, static_cast<std::size_t>(n));
  EXPECT_NE(log.find("DHCPDISCOVER(srv0) 02:aa:bb:cc:dd:ee"), std::string::npos) << log;  // our MAC went out

  // The client port held by another program: that failure is the answer, not an empty list.
  NsEnter in(client);
  int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(68);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto busy = t->call("dhcp_probe", {{"timeoutMs", 100}});
  ::close(holder);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error_text().rfind("Could not bind a UDP socket: Address already in use", 0), 0u) << busy.error_text();
}

}  // namespace
