#include "discovery/capture.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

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
  EXPECT_EQ(ad.dump(), vl::Json::parse(R"({"name":"ad","description":"Uplink","ipv4":["10.9.0.1","10.9.1.1"],
      "ipv6":["2001:db8::1"],"mac":"02:00:00:00:00:0a","is_up":true,"is_loopback":false})").dump());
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

}  // namespace
