// The capability helper: its requests checked on their own, and switch discovery and the DHCP
// probe run by an ordinary user through it, with and without its capabilities.
#include "discovery/neighbor.hpp"
#include "support/as_user.hpp"
#include "support/discovery_frames.hpp"
#include "support/netns.hpp"

#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using vl::Json;
using vl::test::Helper;
using vl::test::NetNs;
using vl::test::NsEnter;
using vl::test::RunnerDir;
using vl::test::UserRun;

struct HelperResult {
  int exit_code = -1;
  bool answered = false;
  int err = -1;
  int fd = -1;  // the socket handed over, or -1
  int family = 0, type = 0, protocol = 0;
};

// Runs the helper (as root) with one end of a socket pair as its standard input and reads its
// answer, or with standard input from /dev/null when `pair` is false.
HelperResult run_helper(const std::vector<std::string>& args, bool pair = true) {
  HelperResult r;
  int sv[2] = {-1, -1};
  if (pair && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return r;
  std::string cmd = std::string(VORLINDE_NETCAP);
  for (const auto& a : args) cmd += " '" + a + "'";
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = pair ? sv[1] : ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    std::vector<char*> argv{const_cast<char*>(VORLINDE_NETCAP)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VORLINDE_NETCAP, argv.data());
    ::_exit(127);
  }
  if (pair) ::close(sv[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!pair) return r;
  std::int32_t err = 0;
  iovec iov{&err, sizeof err};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(sv[0], &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  ::close(sv[0]);
  if (n != sizeof err) return r;
  r.answered = true;
  r.err = err;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&r.fd, CMSG_DATA(c), sizeof r.fd);
  if (r.fd >= 0) {
    socklen_t len = sizeof(int);
    ::getsockopt(r.fd, SOL_SOCKET, SO_DOMAIN, &r.family, &len);
    ::getsockopt(r.fd, SOL_SOCKET, SO_TYPE, &r.type, &len);
    ::getsockopt(r.fd, SOL_SOCKET, SO_PROTOCOL, &r.protocol, &len);
    ::close(r.fd);
  }
  return r;
}

// Each request gives exactly its socket kind; anything else is refused before a socket opens.
TEST(CapabilityHelper, OpensExactlyTheRequestedKinds) {
  struct Kind {
    std::vector<std::string> args;
    int family, type, protocol;
  } kinds[] = {
      {{"icmp4"}, AF_INET, SOCK_RAW, IPPROTO_ICMP},     {{"icmp6"}, AF_INET6, SOCK_RAW, IPPROTO_ICMPV6},
      {{"udp4"}, AF_INET, SOCK_RAW, IPPROTO_UDP},       {{"udp6"}, AF_INET6, SOCK_RAW, IPPROTO_UDP},
      {{"packet", "lo"}, AF_PACKET, SOCK_RAW, 0},
  };
  for (const auto& k : kinds) {
    auto r = run_helper(k.args);
    EXPECT_EQ(r.exit_code, 0) << k.args[0];
    EXPECT_TRUE(r.answered && r.err == 0) << k.args[0];
    EXPECT_EQ(r.family, k.family) << k.args[0];
    EXPECT_EQ(r.type, k.type) << k.args[0];
    EXPECT_EQ(r.protocol, k.protocol) << k.args[0];
  }
  {  // The DHCP client port, in a namespace of its own so that no DHCP client of the machine holds it.
    NetNs ns("ncap");
    ASSERT_TRUE(ns.ok());
    NsEnter in(ns);
    auto r = run_helper({"dhcp"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.family, AF_INET);
    EXPECT_EQ(r.type, SOCK_DGRAM);
  }

  // An unknown interface is the kernel's answer, also for a name the kernel would allow but no
  // interface has (one of UTF-8 letters); bad requests get no answer at all.
  for (const char* name : {"vlnope0", "vl\xc3\xa4nope"}) {
    auto unknown = run_helper({"packet", name});
    EXPECT_EQ(unknown.exit_code, 1) << name;
    EXPECT_TRUE(unknown.answered) << name;
    EXPECT_EQ(unknown.err, ENODEV) << name;
  }
  const std::vector<std::vector<std::string>> bad = {
      {},        {"tcp4"},  {"icmp4", "extra"}, {"packet"}, {"packet", ""}, {"packet", "a/b"},
      {"packet", "0123456789abcdef"}, {"packet", "eth 0"}, {"dhcp", "eth0"}, {"ICMP4"},
  };
  for (const auto& args : bad) {
    auto r = run_helper(args);
    EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "(none)" : args[0] + " " + (args.size() > 1 ? args[1] : ""));
    EXPECT_FALSE(r.answered);
  }
  // Standard input that is no socket pair: nothing is opened.
  EXPECT_EQ(run_helper({"icmp4"}, false).exit_code, 2);
}

// The capability sets of a process that has ended but was not reaped yet ("CapPrm" ... as
// /proc shows them), or "" when it cannot be read.
std::string capability_sets(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line, out;
  while (std::getline(in, line))
    for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"})
      if (line.rfind(set, 0) == 0) out += line + "\n";
  return out;
}

// The helper holds no capability once it has handed the socket over: neither when it runs as
// root (every capability) nor as an ordinary user through its file capabilities. Its sets are
// read when it has ended and before it is reaped.
TEST(CapabilityHelper, HandsOverHoldingNoCapability) {
  const unsigned id = vl::test::unused_id();
  RunnerDir dir(Helper::WithCapabilities);
  ASSERT_TRUE(dir.ok());
  const std::string none = "CapInh:\t0000000000000000\nCapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n"
                           "CapAmb:\t0000000000000000\n";
  struct Case {
    const char* who;
    bool as_user;
    std::string helper;
  } cases[] = {{"root", false, VORLINDE_NETCAP}, {"ordinary user", true, dir.helper_path().string()}};
  for (const auto& c : cases) {
    for (const char* request : {"icmp4", "udp6"}) {
      int sv[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::dup2(sv[1], 0);
        if (c.as_user && (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0))
          ::_exit(120);
        char* argv[] = {const_cast<char*>(c.helper.c_str()), const_cast<char*>(request), nullptr};
        char* envp[] = {nullptr};
        ::execve(c.helper.c_str(), argv, envp);
        ::_exit(127);
      }
      ::close(sv[1]);
      std::int32_t err = -1;
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
      iovec iov{&err, sizeof err};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(sv[0], &msg, MSG_CMSG_CLOEXEC);
      ::close(sv[0]);
      int fd = -1;
      for (cmsghdr* m = CMSG_FIRSTHDR(&msg); n > 0 && m; m = CMSG_NXTHDR(&msg, m))
        if (m->cmsg_level == SOL_SOCKET && m->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(m), sizeof fd);
      if (fd >= 0) ::close(fd);
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
      const std::string sets = capability_sets(pid);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_EQ(n, static_cast<ssize_t>(sizeof err)) << c.who << " " << request;
      EXPECT_EQ(err, 0) << c.who << " " << request;
      EXPECT_GE(fd, 0) << c.who << " " << request;
      EXPECT_EQ(sets, none) << c.who << " " << request;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.who << " " << request;
    }
  }
}

// A capture namespace with "cap0" linked to "peer0" in a peer namespace that sends the frames.
struct Segment {
  NetNs cap{"ucap"};
  NetNs peer{"upeer"};
  bool ok = cap.ok() && peer.ok() && vl::test::link_veth(cap, "cap0", "10.78.0.1/24", peer, "peer0", "10.78.0.2/24");

  bool send(const std::vector<std::uint8_t>& frame) const {
    NsEnter in(peer);
    int fd = ::socket(AF_PACKET, SOCK_RAW, 0);
    if (fd < 0) return false;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_ifindex = static_cast<int>(::if_nametoindex("peer0"));
    sll.sll_halen = 6;
    bool sent = ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&sll), sizeof sll) ==
                static_cast<ssize_t>(frame.size());
    ::close(fd);
    return sent;
  }
};

bool is_event(const Json& line, const char* name) { return line.contains("event") && line["event"] == name; }

// Switch discovery as an ordinary user: with the helper's capabilities it hears the neighbour;
// without them it reports that it needs privileges and why.
TEST(CapabilityHelper, SwitchDiscoveryAsUser) {
  Segment seg;
  ASSERT_TRUE(seg.ok);
  const unsigned id = vl::test::unused_id();
  const std::string args = Json{{"interface", "cap0"}}.dump();
  {
    RunnerDir dir(Helper::WithCapabilities);
    ASSERT_TRUE(dir.ok());
    UserRun run(dir, seg.cap.name(), id, {"start_discovery", args, "stop_discovery"});
    ASSERT_TRUE(run.wait_for([](const Json& l) { return is_event(l, "discovery://listening") || is_event(l, "discovery://error"); }))
        << run.transcript();
    ASSERT_FALSE(run.saw("discovery://error")) << run.transcript();
    // Frames may be sent before the capture reads; resend until one is heard.
    bool heard = vl::test::eventually([&] {
      seg.send(vl::test::kLldpFrame);
      return run.wait_for([](const Json& l) { return is_event(l, "discovery://neighbor"); }, std::chrono::milliseconds(200));
    });
    ASSERT_TRUE(heard) << run.transcript();
    EXPECT_EQ(run.event("discovery://neighbor"), vl::parse_discovery_frame(vl::test::kLldpFrame)->to_json());
    run.finish();
    EXPECT_TRUE(run.saw("discovery://stopped")) << run.transcript();
  }
  struct Refusal {
    Helper helper;
    bool no_new_privs;
    const char* says;
  } refusals[] = {{Helper::None, false, "is not installed"},
                  {Helper::WithoutCapabilities, false, "holds no capabilities"},
                  {Helper::WithCapabilities, true, "holds no capabilities"}};
  for (const auto& r : refusals) {
    RunnerDir dir(r.helper);
    ASSERT_TRUE(dir.ok());
    UserRun run(dir, seg.cap.name(), id, {"start_discovery", args, "stop_discovery"}, {r.no_new_privs});
    ASSERT_TRUE(run.wait_for([](const Json& l) { return is_event(l, "discovery://error") || is_event(l, "discovery://listening"); }))
        << run.transcript();
    Json e = run.event("discovery://error");
    ASSERT_FALSE(e.is_null()) << r.says << "\n" << run.transcript();
    EXPECT_EQ(e["needsPrivilege"], true);
    EXPECT_NE(e["message"].get<std::string>().find("Operation not permitted"), std::string::npos) << e.dump();
    EXPECT_NE(e["message"].get<std::string>().find(r.says), std::string::npos) << e.dump();
  }
}

// The DHCP probe as an ordinary user: through the helper it gets the offer of a real server;
// without the helper's capabilities the client port is refused and the answer says so.
TEST(CapabilityHelper, DhcpProbeAsUser) {
  NetNs client("udhc"), server("udhs");
  ASSERT_TRUE(client.ok() && server.ok());
  ASSERT_TRUE(vl::test::link_veth(client, "cli0", "10.67.0.9/24", server, "srv0", "10.67.0.1/24", true));
  vl::test::DhcpServer dhcp(server, "srv0", "10.67.0.50,10.67.0.60,255.255.255.0,1h");
  ASSERT_TRUE(dhcp.ok());
  const unsigned id = vl::test::unused_id();
  const std::string args = Json{{"timeoutMs", 1000}}.dump();
  {
    RunnerDir dir(Helper::WithCapabilities);
    ASSERT_TRUE(dir.ok());
    UserRun run(dir, client.name(), id, {"dhcp_probe", args});
    Json answer = run.answer();
    ASSERT_EQ(answer["ok"], true) << run.transcript();
    ASSERT_EQ(answer["answer"].size(), 1u) << run.transcript();
    EXPECT_EQ(answer["answer"][0]["serverIp"], "10.67.0.1");
  }
  for (bool no_new_privs : {false, true}) {
    RunnerDir dir(no_new_privs ? Helper::WithCapabilities : Helper::None);
    UserRun run(dir, client.name(), id, {"dhcp_probe", args}, {no_new_privs});
    Json answer = run.answer();
    ASSERT_EQ(answer["ok"], false) << run.transcript();
    const std::string text = answer["error"];
    EXPECT_EQ(text.rfind("Could not bind a UDP socket: Permission denied", 0), 0u) << text;
    EXPECT_NE(text.find(no_new_privs ? "holds no capabilities" : "is not installed"), std::string::npos) << text;
    // What is missing is the helper, never the user's own rights.
    EXPECT_EQ(text.find(" root"), std::string::npos) << text;
  }
}

// The set-up step of `make run` that grants the helper its capabilities: as root it grants them
// and says nothing; where it cannot (an ordinary user without sudo, a nosuid file system) it says
// once which tools will need privileges and still succeeds; a helper granted before is left alone
// quietly, also for a user whose PATH lacks /usr/sbin.
TEST(CapabilityHelper, GrantStepOfMakeRun) {
  namespace fs = std::filesystem;
  const std::string script = VORLINDE_GRANT_CAPABILITIES;
  const unsigned id = vl::test::unused_id();
  // A PATH with what the step needs besides its own fallbacks, and without sudo.
  const fs::path tools = fs::temp_directory_path() / ("vl-grant-tools-" + std::to_string(::getpid()));
  const fs::path nosuid = fs::temp_directory_path() / ("vl-grant-nosuid-" + std::to_string(::getpid()));
  struct Cleanup {
    fs::path tools, nosuid;
    ~Cleanup() {
      vl::test::sh("umount " + nosuid.string() + " 2>/dev/null");
      std::error_code ec;
      fs::remove_all(tools, ec);
      fs::remove_all(nosuid, ec);
    }
  } cleanup{tools, nosuid};
  fs::create_directories(tools);
  for (const char* t : {"cat", "findmnt"}) fs::create_symlink(vl::test::sh_out(std::string("command -v ") + t + " | tr -d '\\n'"), tools / t);
  fs::permissions(tools, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);

  RunnerDir dir(Helper::WithoutCapabilities);
  const std::string helper = dir.helper_path().string();
  const std::string as_user = "setpriv --reuid=" + std::to_string(id) + " --regid=" + std::to_string(id) + " --clear-groups ";
  auto run = [&](const std::string& who, const std::string& path) {
    return vl::test::sh_out(who + "env -i PATH=" + tools.string() + " /bin/bash " + script + " " + path + " 2>&1; echo \"rc=$?\"");
  };
  auto caps = [](const std::string& path) { return vl::test::sh_out("getcap " + path); };
  const std::string told = "Switch discovery, the DHCP probe and raw-socket traces will need privileges.";
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };

  std::string out = run(as_user, helper);  // an ordinary user, no sudo
  EXPECT_EQ(count(out, told), 1u) << out;
  EXPECT_NE(out.find("you are not root and sudo is not installed"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  EXPECT_EQ(caps(helper).find("cap_net_raw"), std::string::npos);

  out = run("", helper);  // root grants them, quietly
  EXPECT_EQ(out, "rc=0\n");
  EXPECT_NE(caps(helper).find("cap_net_bind_service,cap_net_raw=ep"), std::string::npos) << caps(helper);
  for (const std::string& who : {std::string(), as_user}) {  // granted before: nothing to do or say
    out = run(who, helper);
    EXPECT_EQ(out, "rc=0\n") << who;
  }

  // On a nosuid file system the kernel ignores file capabilities: granting them would mislead.
  fs::create_directories(nosuid);
  ASSERT_EQ(vl::test::sh("mount -t tmpfs -o nosuid,size=1m tmpfs " + nosuid.string()), 0);
  fs::copy_file(VORLINDE_NETCAP, nosuid / "vorlinde-netcap");
  out = run("", (nosuid / "vorlinde-netcap").string());
  EXPECT_EQ(count(out, told), 1u) << out;
  EXPECT_NE(out.find("mounted nosuid"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
}

}  // namespace
