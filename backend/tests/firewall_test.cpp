#include "platform/nft.hpp"
#include "support/mtr_netns.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Firewall, ArgvIsFixed) {
  auto root = vl::nft::apply_rule_argv(true);
  auto user = vl::nft::apply_rule_argv(false);
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].front(), '/');
  EXPECT_EQ(user, (std::vector<std::string>{"pkexec", root[0], root[1]}));
  EXPECT_NE(root[1].find("comment \"Vorlinde - Allow ICMP Traceroute\""), std::string::npos);
  EXPECT_FALSE(vl::nft::listing_has_rule("not json"));
  EXPECT_FALSE(vl::nft::listing_has_rule(R"({"nftables":[{"rule":{"comment":"Vorlinde - Allow ICMP Traceroute","expr":[{"drop":null}]}}]})"));
}

// The commands act on a namespace of the test's own, so the host's firewall is never touched.
TEST(Firewall, FixIsIdempotentAndCheckSeesIt) {
  std::string ns = "vlfw" + std::to_string(::getpid());
  struct Cleanup {
    std::string ns;
    ~Cleanup() { vl::test::sh("ip netns del " + ns + " 2>/dev/null"); }
  } cleanup{ns};
  ASSERT_EQ(vl::test::sh("ip netns add " + ns), 0);
  vl::test::EnterNetns in(ns);
  vl::test::TestApp t;

  EXPECT_EQ(t.call("check_icmp_firewall").json(), false);
  for (int i = 0; i < 2; ++i) {
    auto out = t.call("fix_icmp_firewall");
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_TRUE(out.json().is_null());
  }
  EXPECT_EQ(t.call("check_icmp_firewall").json(), true);
  auto rules = vl::test::sh_out("ip netns exec " + ns + " nft -a list table inet vorlinde | grep -c 'Vorlinde - Allow ICMP Traceroute'");
  EXPECT_EQ(rules, "1\n");
  auto listing = vl::test::sh_out("ip netns exec " + ns + " nft list table inet vorlinde");
  EXPECT_NE(listing.find("icmp type time-exceeded accept"), std::string::npos) << listing;

  ASSERT_EQ(vl::test::sh("ip netns exec " + ns + " nft delete table inet vorlinde"), 0);
  EXPECT_EQ(t.call("check_icmp_firewall").json(), false);
}

}  // namespace
