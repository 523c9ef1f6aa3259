#include "remediation/remediation.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <map>
#include <set>
#include <thread>
#include <fcntl.h>

namespace {

TEST(Remediation, RefusalsComeInOrderBeforeAnythingRuns) {
  struct Case {
    vl::Json req;
    std::string error;
  };
  const std::string long_name(65, 'a');
  std::vector<Case> cases = {
      {{{"fixId", "Flush-DNS"}}, "Fix 'Flush-DNS' is not available on this build."},
      {{{"fixId", "set-mtu"}}, "No network interface was provided for this fix."},
      {{{"fixId", "renew-dhcp"}, {"interface", "   "}}, "No network interface was provided for this fix."},
      {{{"fixId", "set-mtu"}, {"interface", long_name}, {"mtu", 1500}}, "interface name is too long."},
      // Linux names are at most 15 bytes.
      {{{"fixId", "set-mtu"}, {"interface", "abcdefghijklmnop"}, {"mtu", 1500}}, "interface name is too long."},
      {{{"fixId", "reset-interface"}, {"interface", "Wi-Fi;2"}}, "Refusing unsafe interface name: \"Wi-Fi;2\""},
      {{{"fixId", "reset-interface"}, {"interface", "a'b\"c\n"}}, "Refusing unsafe interface name: \"a'b\\\"c\""},
      {{{"fixId", "reset-interface"}, {"interface", "a\x1b"}}, "Refusing unsafe interface name: \"a\\u{1b}\""},
      // A leading dash would be read as an option ("networkctl renew -h" prints help, exit 0).
      {{{"fixId", "renew-dhcp"}, {"interface", "-h"}}, "Refusing unsafe interface name: \"-h\""},
      {{{"fixId", "set-mtu"}, {"interface", "eth0"}}, "No MTU value was provided for this fix."},
      {{{"fixId", "set-mtu"}, {"interface", "eth0"}, {"mtu", 575}}, "MTU 575 is outside the safe range (576\u20139000)."},
      {{{"fixId", "set-mtu"}, {"interface", "eth0"}, {"mtu", 9001}}, "MTU 9001 is outside the safe range (576\u20139000)."},
      {{{"fixId", "set-dns-resolver"}, {"interface", "eth0"}, {"resolvers", {"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4"}}},
       "Too many DNS resolvers (max 3)."},
      {{{"fixId", "set-dns-resolver"}, {"interface", "eth0"}, {"resolvers", {" 9.9.9.9 ", "dns.example"}}},
       "Not a valid IP address: \"dns.example\""},
      {{{"fixId", "set-mtu"}, {"interface", "eth0"}, {"mtu", -1}},
       "invalid args `req` for command `apply_fix`: invalid value: integer `-1`, expected u32"},
      {{{"interface", "eth0"}}, "invalid args `req` for command `apply_fix`: missing field `fixId`"},
  };
  vl::test::TestApp t;
  for (const auto& c : cases) EXPECT_EQ(t.call("apply_fix", {{"req", c.req}}).error_text(), c.error) << c.req.dump();
}

struct Recorder {
  std::vector<std::pair<std::vector<std::string>, bool>> runs;
  std::set<std::string> services{"NetworkManager", "systemd-resolved"};
  // The NetworkManager connection active on each device (none: the device is not managed).
  std::map<std::string, vl::NmConnection> managed;
  std::set<std::string> interfaces{"eth0", "wlan0", "enp3s0", "br0"};
  int exit_code = 0;
  vl::FixRunner runner() {
    vl::FixRunner r;
    r.run = [this](const std::vector<std::string>& argv, bool elevated, std::string*) {
      runs.emplace_back(argv, elevated);
      return std::optional<vl::FixRunner::Result>({exit_code, "out", exit_code ? "Request dismissed" : ""});
    };
    r.service_running = [this](const std::string& s) { return services.count(s) != 0; };
    r.nm_connection = [this](const std::string& device) -> std::optional<vl::NmConnection> {
      auto it = managed.find(device);
      if (it == managed.end()) return std::nullopt;
      return it->second;
    };
    r.interface_exists = [this](const std::string& name) { return interfaces.count(name) != 0; };
    return r;
  }
};

vl::FixRequest req(vl::Json j) {
  vl::RecordReader r(j, "FixRequest");
  return vl::FixRequest::from_json(r);
}

TEST(Remediation, CommandLinesAreFixedArgvs) {
  struct Case {
    vl::Json req;
    std::vector<std::vector<std::string>> argvs;
    bool elevated;
    std::string note = {};   // what the result's stdout says
  };
  std::vector<Case> cases = {
      {{{"fixId", "flush-dns"}}, {{"resolvectl", "flush-caches"}}, false, "out"},  // the program's own output
      {{{"fixId", "renew-dhcp"}, {"interface", " wlan0 "}}, {{"nmcli", "device", "connect", "wlan0"}}, true},
      // Down and up in one elevated run: one consent prompt, never a link left down. The name is
      // an argument of a fixed script, never part of a command text.
      {{{"fixId", "reset-interface"}, {"interface", "eth0"}},
       {{"sh", "-c", "ip link set dev \"$1\" down; down=$?; ip link set dev \"$1\" up || exit; exit $down", "sh", "eth0"}},
       true},
      // A device NetworkManager does not manage: the link itself, and a result that says the
      // change lasts only until the link is reset.
      {{{"fixId", "set-mtu"}, {"interface", "eth0"}, {"mtu", 576}}, {{"ip", "link", "set", "dev", "eth0", "mtu", "576"}}, true,
       "The MTU of eth0 lasts until the link is reset or reconnects: NetworkManager does not manage eth0, so it is not saved."},
      {{{"fixId", "set-dns-resolver"}, {"interface", "eth0"}, {"resolvers", vl::Json::array()}},
       {{"resolvectl", "dns", "eth0", "1.1.1.1", "8.8.8.8"}}, true,
       "The DNS servers of eth0 last until the link is reset or reconnects: NetworkManager does not manage eth0, so they are not saved."},
      {{{"fixId", "set-dns-resolver"}, {"interface", "eth0"}, {"resolvers", {" 9.9.9.9 ", "2620:fe::fe"}}},
       {{"resolvectl", "dns", "eth0", "9.9.9.9", "2620:fe::fe"}}, true,
       "The DNS servers of eth0 last until the link is reset or reconnects: NetworkManager does not manage eth0, so they are not saved."},
  };
  for (const auto& c : cases) {
    Recorder rec;
    auto out = vl::run_fix(req(c.req), rec.runner());
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json()["success"], true);
    ASSERT_EQ(rec.runs.size(), c.argvs.size()) << c.req.dump();
    for (std::size_t i = 0; i < c.argvs.size(); ++i) {
      EXPECT_EQ(rec.runs[i].first, c.argvs[i]);
      EXPECT_EQ(rec.runs[i].second, c.elevated);
    }
    EXPECT_EQ(out.json()["stdout"], c.note) << c.req.dump();
  }
}

// Hostile interface names and addresses, for every fix that takes them: each is refused before
// anything runs. "dm0 name pwn0" once renamed a device through an elevated `ip -batch`.
TEST(Remediation, HostileNamesAndAddressesRunNothing) {
  struct Case {
    std::string name;
    std::string error;
  } names[] = {
      {"dm0 name pwn0", "Refusing unsafe interface name: \"dm0 name pwn0\""},
      {"e\nlink set x", "Refusing unsafe interface name: \"e\\nlink set x\""},
      {"eth0\tname", "Refusing unsafe interface name: \"eth0\\tname\""},
      {"eth0\vx", "Refusing unsafe interface name: \"eth0\\u{b}x\""},
      {"eth0:1", "Refusing unsafe interface name: \"eth0:1\""},
      {"../eth0", "Refusing unsafe interface name: \"../eth0\""},
      {"eth/0", "Refusing unsafe interface name: \"eth/0\""},
      {".", "Refusing unsafe interface name: \".\""},
      {"..", "Refusing unsafe interface name: \"..\""},
      {"-force", "Refusing unsafe interface name: \"-force\""},
      {"$(reboot)", "Refusing unsafe interface name: \"$(reboot)\""},
      {"eth0;id", "Refusing unsafe interface name: \"eth0;id\""},
      {"eth0\"", "Refusing unsafe interface name: \"eth0\\\"\""},
      {"eth\xc3\xa9", "Refusing unsafe interface name: \"eth\xc3\xa9\""},
      {"abcdefghijklmnop", "interface name is too long."},
      // Well formed, but no such interface.
      {"pwn0", "There is no network interface named \"pwn0\"."},
      {"eth00", "There is no network interface named \"eth00\"."},
  };
  const vl::Json fixes[] = {
      {{"fixId", "renew-dhcp"}},
      {{"fixId", "reset-interface"}},
      {{"fixId", "set-mtu"}, {"mtu", 1400}},
      {{"fixId", "set-dns-resolver"}, {"resolvers", {"9.9.9.9"}}},
  };
  for (const auto& fix : fixes) {
    for (const auto& c : names) {
      Recorder rec;
      rec.managed["eth0"] = {"5f1c2a4e-7d1b-4c3e-9a51-0c2b8d6e4f10", "802-3-ethernet"};
      vl::Json r = fix;
      r["interface"] = c.name;
      auto out = vl::run_fix(req(r), rec.runner());
      EXPECT_EQ(out.error_text(), c.error) << r.dump();
      EXPECT_TRUE(rec.runs.empty()) << r.dump();
    }
  }
  const std::string addresses[] = {"9.9.9.9 1.1.1.1", "9.9.9.9\n1.1.1.1", "9.9.9.9,1.1.1.1", "-h", "9.9.9.9;id",
                                   "fe80::1%eth0", "1.1.1", "::ffff:1.2.3.4.5", "$(id)"};
  for (const auto& a : addresses) {
    for (bool managed : {false, true}) {
      Recorder rec;
      if (managed) rec.managed["eth0"] = {"5f1c2a4e-7d1b-4c3e-9a51-0c2b8d6e4f10", "802-3-ethernet"};
      std::string error;
      try {
        auto request = req({{"fixId", "set-dns-resolver"}, {"interface", "eth0"}, {"resolvers", {"1.1.1.1", a}}});
        error = vl::run_fix(request, rec.runner()).error_text();
        EXPECT_EQ(error.rfind("Not a valid IP address: ", 0), 0u) << a << ": " << error;
      } catch (const std::exception& e) {
        error = e.what();  // control characters are refused while the arguments are read
        EXPECT_NE(error.find("without control characters"), std::string::npos) << a << ": " << error;
      }
      EXPECT_TRUE(rec.runs.empty()) << a;
    }
  }
}

// Where NetworkManager manages the device, MTU and DNS servers go into its connection profile
// (kept across reconnects) and the profile is applied to the device at once.
TEST(Remediation, LinkSettingsLastThroughNetworkManager) {
  const std::string uuid = "5f1c2a4e-7d1b-4c3e-9a51-0c2b8d6e4f10";
  struct Case {
    vl::Json req;
    std::string type;
    std::vector<std::string> modify;
  } cases[] = {
      {{{"fixId", "set-mtu"}, {"interface", "enp3s0"}, {"mtu", 1400}}, "802-3-ethernet",
       {"nmcli", "connection", "modify", "uuid", uuid, "802-3-ethernet.mtu", "1400"}},
      {{{"fixId", "set-mtu"}, {"interface", "enp3s0"}, {"mtu", 1400}}, "802-11-wireless",
       {"nmcli", "connection", "modify", "uuid", uuid, "802-11-wireless.mtu", "1400"}},
      {{{"fixId", "set-dns-resolver"}, {"interface", "enp3s0"}}, "802-3-ethernet",
       {"nmcli", "connection", "modify", "uuid", uuid, "ipv4.dns", "1.1.1.1,8.8.8.8", "ipv4.ignore-auto-dns", "yes"}},
      {{{"fixId", "set-dns-resolver"}, {"interface", "enp3s0"}, {"resolvers", {" 9.9.9.9 ", "2620:fe::fe", "149.112.112.112"}}},
       "802-3-ethernet",
       {"nmcli", "connection", "modify", "uuid", uuid, "ipv4.dns", "9.9.9.9,149.112.112.112", "ipv4.ignore-auto-dns", "yes",
        "ipv6.dns", "2620:fe::fe", "ipv6.ignore-auto-dns", "yes"}},
  };
  for (const auto& c : cases) {
    Recorder rec;
    rec.managed["enp3s0"] = {uuid, c.type};
    auto out = vl::run_fix(req(c.req), rec.runner());
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json()["success"], true) << c.req.dump();
    ASSERT_EQ(rec.runs.size(), 2u) << c.req.dump();
    EXPECT_EQ(rec.runs[0], std::make_pair(c.modify, true));
    EXPECT_EQ(rec.runs[1], std::make_pair(std::vector<std::string>{"nmcli", "device", "reapply", "enp3s0"}, true));
    EXPECT_EQ(out.json()["stdout"], "Saved in the NetworkManager connection of enp3s0 and applied; it lasts across reconnects.");
  }

  // A declined prompt on the profile change applies nothing.
  Recorder declined;
  declined.exit_code = 126;
  declined.managed["enp3s0"] = {uuid, "802-3-ethernet"};
  auto out = vl::run_fix(req({{"fixId", "set-mtu"}, {"interface", "enp3s0"}, {"mtu", 1400}}), declined.runner());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.json()["success"], false);
  EXPECT_EQ(out.json()["exitCode"], 126);
  EXPECT_EQ(declined.runs.size(), 1u);

  // A connection type without an MTU setting of its own falls back to the link, and says so.
  Recorder bridge;
  bridge.managed["br0"] = {uuid, "bridge"};
  out = vl::run_fix(req({{"fixId", "set-mtu"}, {"interface", "br0"}, {"mtu", 1400}}), bridge.runner());
  ASSERT_EQ(bridge.runs.size(), 1u);
  EXPECT_EQ(bridge.runs[0].first, (std::vector<std::string>{"ip", "link", "set", "dev", "br0", "mtu", "1400"}));
  EXPECT_NE(out.json()["stdout"].get<std::string>().find("lasts until the link is reset"), std::string::npos);
}

// The active connections as `nmcli -t -f UUID,TYPE,DEVICE connection show --active` lists them
// (colons inside a value come escaped).
TEST(Remediation, ActiveConnectionOfADevice) {
  const std::string out =
      "0b6a3d5c-1111-4e2a-8f00-000000000001:802-11-wireless:wlp2s0\n"
      "0b6a3d5c-2222-4e2a-8f00-000000000002:802-3-ethernet:enp3s0\n"
      "0b6a3d5c-3333-4e2a-8f00-000000000003:vlan:enp3s0.10\n"
      "0b6a3d5c-4444-4e2a-8f00-000000000004:802-3-ethernet:eth\\:1\n"
      "0b6a3d5c-5555-4e2a-8f00-000000000005:loopback:lo\n";
  auto wifi = vl::nm_active_connection(out, "wlp2s0");
  ASSERT_TRUE(wifi);
  EXPECT_EQ(wifi->uuid, "0b6a3d5c-1111-4e2a-8f00-000000000001");
  EXPECT_EQ(wifi->type, "802-11-wireless");
  EXPECT_EQ(vl::nm_active_connection(out, "enp3s0")->uuid, "0b6a3d5c-2222-4e2a-8f00-000000000002");
  EXPECT_EQ(vl::nm_active_connection(out, "eth:1")->uuid, "0b6a3d5c-4444-4e2a-8f00-000000000004");
  EXPECT_FALSE(vl::nm_active_connection(out, "enp3s"));
  EXPECT_FALSE(vl::nm_active_connection("", "enp3s0"));
}

TEST(Remediation, DeclinedPromptAndMissingServicesAreFailures) {
  Recorder declined;
  declined.exit_code = 126;
  auto out = vl::run_fix(req({{"fixId", "reset-interface"}, {"interface", "eth0"}}), declined.runner());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.json().dump(),
            R"({"fixId":"reset-interface","success":false,"exitCode":126,"stdout":"","stderr":"Request dismissed"})");
  EXPECT_EQ(declined.runs.size(), 1u);

  Recorder bare;
  bare.services.clear();
  for (auto id : {"flush-dns", "renew-dhcp", "set-dns-resolver"}) {
    auto r = vl::run_fix(req({{"fixId", id}, {"interface", "eth0"}}), bare.runner());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.json()["success"], false) << id;
    EXPECT_TRUE(r.json()["exitCode"].is_null());
    EXPECT_NE(r.json()["stderr"].get<std::string>().find("not running"), std::string::npos);
  }
  EXPECT_TRUE(bare.runs.empty());
}

// The link fixes applied for real, inside a namespace of the test's own.
TEST(Remediation, LinkFixesApplyInANamespace) {
  const std::string ns = "vl-fix-" + std::to_string(::getpid());
  ASSERT_EQ(vl::test::sh("ip netns add " + ns), 0);
  struct Cleanup {
    std::string ns;
    ~Cleanup() { vl::test::sh("ip netns del " + ns + " 2>/dev/null"); }
  } cleanup{ns};
  ASSERT_EQ(vl::test::sh("ip netns exec " + ns + " ip link add vlfix0 type veth peer name vlfix1"), 0);
  int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(target, 0);
  vl::Outcome mtu, reset, hostile;
  std::thread([&] {
    // Only this thread (and the programs it starts) enters the namespace.
    if (::setns(target, CLONE_NEWNET) != 0) return;
    auto runner = vl::system_fix_runner();
    mtu = vl::run_fix(req({{"fixId", "set-mtu"}, {"interface", "vlfix0"}, {"mtu", 1280}}), runner);
    reset = vl::run_fix(req({{"fixId", "reset-interface"}, {"interface", "vlfix0"}}), runner);
    hostile = vl::run_fix(req({{"fixId", "reset-interface"}, {"interface", "vlfix0 name pw0"}}), runner);
  }).join();
  ::close(target);
  ::close(self);
  ASSERT_TRUE(mtu.ok()) << mtu.error_text();
  EXPECT_EQ(mtu.json()["success"], true) << mtu.json().dump();
  EXPECT_EQ(reset.json()["success"], true) << reset.json().dump();
  auto link = vl::test::sh_out("ip netns exec " + ns + " ip -o link show vlfix0");
  EXPECT_NE(link.find("mtu 1280"), std::string::npos) << link;
  EXPECT_NE(link.find("UP"), std::string::npos) << link;
  EXPECT_EQ(hostile.error_text(), "Refusing unsafe interface name: \"vlfix0 name pw0\"");
  auto links = vl::test::sh_out("ip netns exec " + ns + " ip -o link show");
  EXPECT_EQ(links.find("pw0"), std::string::npos) << links;
}

}  // namespace
