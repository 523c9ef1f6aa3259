// The capability helper: who may run it, what each request gives (and what nothing it gives can
// do), and switch discovery and the DHCP probe run by an ordinary user through it, with and
// without it.
#include "discovery/neighbor.hpp"
#include "support/as_user.hpp"
#include "support/discovery_frames.hpp"
#include "support/netns.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace {

using vl::Json;
using vl::test::Helper;
using vl::test::NetNs;
using vl::test::NsEnter;
using vl::test::RunnerDir;
using vl::test::UserRun;

// The helper started with one end of a socket pair as its standard input, as root or, given an
// id, as that ordinary user (no supplementary groups, so no capability but the helper's own).
struct HelperProcess {
  pid_t pid = -1;
  int channel = -1;  // our end of the pair

  HelperProcess(const std::string& path, const std::vector<std::string>& args, std::optional<unsigned> as = {},
                bool pair = true) {
    int sv[2] = {-1, -1};
    if (pair && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      int in = pair ? sv[1] : ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      if (as && (::setgroups(0, nullptr) != 0 || ::setresgid(*as, *as, *as) != 0 || ::setresuid(*as, *as, *as) != 0))
        ::_exit(120);
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      char* envp[] = {nullptr};
      ::execve(path.c_str(), argv.data(), envp);
      ::_exit(127);
    }
    if (pair) {
      ::close(sv[1]);
      channel = sv[0];
    }
  }
  ~HelperProcess() {
    close_channel();
    wait();
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  void close_channel() {
    if (channel >= 0) ::close(channel);
    channel = -1;
  }
  // Its exit code once it has ended (-1 when it was killed or never started).
  int wait() {
    if (pid <= 0) return exit_code_;
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

  // One message from the helper within `limit`: its bytes and the descriptor attached to it.
  struct Message {
    bool read = false;
    std::vector<std::uint8_t> bytes;
    int fd = -1;
  };
  Message receive(int limit_ms = 5000) {
    Message m;
    pollfd p{channel, POLLIN, 0};
    if (channel < 0 || ::poll(&p, 1, limit_ms) <= 0) return m;
    m.bytes.resize(70000);
    iovec iov{m.bytes.data(), m.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(channel, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n <= 0) return m;
    m.read = true;
    m.bytes.resize(static_cast<std::size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&m.fd, CMSG_DATA(c), sizeof m.fd);
    return m;
  }
  // The first message as an answer: its error number, or nullopt when there was none.
  std::optional<int> answer(int* fd = nullptr) {
    Message m = receive();
    if (fd) *fd = m.fd;
    else if (m.fd >= 0) ::close(m.fd);
    if (!m.read || m.bytes.size() != sizeof(std::int32_t)) return std::nullopt;
    std::int32_t err;
    std::memcpy(&err, m.bytes.data(), sizeof err);
    return err;
  }

 private:
  int exit_code_ = -1;
};

int sockopt_int(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  ::getsockopt(fd, level, name, &v, &len);
  return v;
}

std::string bound_device(int fd) {
  char name[IFNAMSIZ] = {};
  socklen_t len = sizeof name;
  if (::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len) != 0) return "?";
  return std::string(name, strnlen(name, sizeof name));
}

// What each request gives: the DHCP port bound to its interface, handed over; a discovery relay
// that answers with no descriptor at all and runs until its channel closes. The raw IP sockets of
// earlier helpers, a bare packet socket and anything malformed are refused before a socket opens.
TEST(CapabilityHelper, RequestsGiveOnlyTheBoundDhcpPortAndTheRelay) {
  NetNs ns("ncap");  // port 68 of a namespace of its own, which no DHCP client of the machine holds
  ASSERT_TRUE(ns.ok());
  NsEnter in(ns);
  {
    HelperProcess h(VORLINDE_NETCAP, {"dhcp", "lo"});
    int fd = -1;
    EXPECT_EQ(h.answer(&fd), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sockopt_int(fd, SOL_SOCKET, SO_DOMAIN), AF_INET);
    EXPECT_EQ(sockopt_int(fd, SOL_SOCKET, SO_TYPE), SOCK_DGRAM);
    EXPECT_EQ(bound_device(fd), "lo");
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    EXPECT_EQ(ntohs(local.sin_port), 68);
    ::close(fd);
    EXPECT_EQ(h.wait(), 0);
  }
  {
    HelperProcess h(VORLINDE_NETCAP, {"discovery", "lo"});
    int fd = -1;
    EXPECT_EQ(h.answer(&fd), 0);
    EXPECT_EQ(fd, -1);
    h.close_channel();
    EXPECT_EQ(h.wait(), 0);
  }

  // An unknown interface is the kernel's answer, also for a name the kernel would allow but no
  // interface has (one of UTF-8 letters).
  for (const char* request : {"dhcp", "discovery"}) {
    for (const char* name : {"vlnope0", "vl\xc3\xa4nope"}) {
      HelperProcess h(VORLINDE_NETCAP, {request, name});
      EXPECT_EQ(h.answer(), ENODEV) << request << " " << name;
      EXPECT_EQ(h.wait(), 1) << request << " " << name;
    }
  }
  const std::vector<std::vector<std::string>> bad = {
      {"icmp4"}, {"icmp6"}, {"udp4"}, {"udp6"}, {"packet", "lo"}, {"raw", "lo"},
      {},        {"dhcp"},  {"discovery"},      {"discovery", ""}, {"discovery", "a/b"},
      {"discovery", "0123456789abcdef"},        {"dhcp", "eth 0"}, {"dhcp", "lo", "lo"}, {"DHCP", "lo"},
  };
  for (const auto& args : bad) {
    HelperProcess h(VORLINDE_NETCAP, args);
    EXPECT_EQ(h.answer(), std::nullopt) << (args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(h.wait(), 2) << (args.empty() ? "(none)" : args[0] + " " + (args.size() > 1 ? args[1] : ""));
  }
  // Standard input that is no socket pair: nothing is opened.
  HelperProcess no_pair(VORLINDE_NETCAP, {"dhcp", "lo"}, std::nullopt, false);
  EXPECT_EQ(no_pair.wait(), 2);
}

// The capability sets of a process (also one that has ended but was not reaped yet), "CapPrm"
// ... as /proc shows them, or "" when it cannot be read.
std::string capability_sets(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line, out;
  while (std::getline(in, line))
    for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"})
      if (line.rfind(set, 0) == 0) out += line + "\n";
  return out;
}

// The helper holds no capability once it has answered: neither when it runs as root (every
// capability) nor as an ordinary user through its file capabilities, neither the DHCP request,
// which ends, nor the relay, which runs on. Its sets are read before it is reaped.
TEST(CapabilityHelper, HoldsNoCapabilityOnceItHasAnswered) {
  const unsigned id = vl::test::unused_id();
  RunnerDir dir(Helper::WithCapabilities, id);
  ASSERT_TRUE(dir.ok());
  NetNs ns("ncapd");
  ASSERT_TRUE(ns.ok());
  NsEnter in(ns);
  const std::string none = "CapInh:\t0000000000000000\nCapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n"
                           "CapAmb:\t0000000000000000\n";
  struct Case {
    const char* who;
    std::optional<unsigned> as;
    std::string helper;
  } cases[] = {{"root", std::nullopt, VORLINDE_NETCAP}, {"ordinary user", id, dir.helper_path().string()}};
  for (const auto& c : cases) {
    for (const char* request : {"dhcp", "discovery"}) {
      HelperProcess h(c.helper, {request, "lo"}, c.as);
      int fd = -1;
      EXPECT_EQ(h.answer(&fd), 0) << c.who << " " << request;
      EXPECT_EQ(fd >= 0, std::string(request) == "dhcp") << c.who << " " << request;
      if (fd >= 0) ::close(fd);
      siginfo_t info{};
      if (std::string(request) == "dhcp") {  // it ends after answering: read it before it is reaped
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(h.pid), &info, WEXITED | WNOWAIT), 0);
      }
      EXPECT_EQ(capability_sets(h.pid), none) << c.who << " " << request;
      h.close_channel();
      EXPECT_EQ(h.wait(), 0) << c.who << " " << request;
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

// A frame of `type` from the locally administered address 02:00:5e:10:00:`tag`, to `dst`.
std::vector<std::uint8_t> frame(std::array<std::uint8_t, 6> dst, std::uint16_t type, std::uint8_t tag,
                                std::vector<std::uint8_t> body) {
  std::vector<std::uint8_t> f(dst.begin(), dst.end());
  f.insert(f.end(), {0x02, 0x00, 0x5e, 0x10, 0x00, tag, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)});
  f.insert(f.end(), body.begin(), body.end());
  if (f.size() < 60) f.resize(60);
  return f;
}

constexpr std::array<std::uint8_t, 6> kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr std::array<std::uint8_t, 6> kCdpGroup = {0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc};
constexpr std::array<std::uint8_t, 6> kLldpGroup = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e};

// A root packet socket in `ns` on `ifname` that reads every frame, for telling what went out.
struct Sniffer {
  vl::UniqueFd fd;
  Sniffer(const NetNs& ns, const char* ifname) {
    NsEnter in(ns);
    fd.reset(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL)));
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(::if_nametoindex(ifname));
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sll), sizeof sll);
  }
  // Whether a frame from source address `mac` arrives within `limit_ms`.
  bool hears_from(const std::array<std::uint8_t, 6>& mac, int limit_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    std::uint8_t buf[2048];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd.get(), POLLIN, 0};
      ::poll(&p, 1, 20);
      for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        if (n >= 12 && std::equal(mac.begin(), mac.end(), buf + 6)) return true;
    }
    return false;
  }
};

// Switch discovery through the helper, as the ordinary user it is granted for: the relay hands
// over LLDP (tagged too, with the tag in place) and CDP, and nothing else of what the link carries
// (ARP, a plain-text login, other frames to the discovery addresses); no descriptor comes with any
// message, and what the program writes to its end goes nowhere: no frame leaves the interface.
TEST(CapabilityHelper, RelayPassesOnlyDiscoveryFramesAndSendsNothing) {
  Segment seg;
  ASSERT_TRUE(seg.ok);
  const unsigned id = vl::test::unused_id();
  RunnerDir dir(Helper::WithCapabilities, id);
  ASSERT_TRUE(dir.ok());

  std::vector<std::uint8_t> tagged = vl::test::kLldpFrame;
  const std::uint8_t tag[] = {0x81, 0x00, 0x00, 0x07};
  tagged.insert(tagged.begin() + 12, std::begin(tag), std::end(tag));
  const std::set<std::vector<std::uint8_t>> wanted = {vl::test::kLldpFrame, vl::test::kCdpFrame, tagged};
  std::vector<std::uint8_t> arp = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01, 0x02, 0x00, 0x5e, 0x10, 0x00, 1,
                                   10, 78, 0, 2, 0, 0, 0, 0, 0, 0, 10, 78, 0, 1};
  std::vector<std::uint8_t> login = {0x45, 0, 0, 48, 0, 0, 0x40, 0, 64, 17, 0, 0, 10, 78, 0, 2, 10, 78, 0, 1,
                                     0x30, 0x39, 0, 23, 0, 28, 0, 0};
  for (char c : std::string("USER alice PASS secret")) login.push_back(static_cast<std::uint8_t>(c));
  const std::vector<std::vector<std::uint8_t>> unwanted = {
      frame(kBroadcast, 0x0806, 1, arp),
      frame(kBroadcast, 0x0800, 2, login),
      frame(kCdpGroup, 0x0030, 3, {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x0c, 0x20, 0x03, 1, 2}),  // VTP, not CDP
      frame(kCdpGroup, 0x0030, 4, {0x42, 0x42, 0x03, 0x00, 0x00, 0x0c, 0x20, 0x00, 1, 2}),  // not SNAP
      frame(kCdpGroup, 0x2000, 5, {1, 2, 3}),                                               // a type, not a length
      frame(kLldpGroup, 0x88b5, 6, {1, 2, 3}),                                              // LLDP's address, not its type
  };

  std::optional<HelperProcess> h;
  {
    NsEnter in(seg.cap);
    h.emplace(dir.helper_path().string(), std::vector<std::string>{"discovery", "cap0"}, id);
  }
  int fd = -1;
  ASSERT_EQ(h->answer(&fd), 0);
  EXPECT_EQ(fd, -1);

  std::set<std::vector<std::uint8_t>> heard;
  std::vector<std::vector<std::uint8_t>> strays;
  int descriptors = 0;
  auto drain = [&](int ms) {
    for (;;) {
      auto m = h->receive(ms);
      if (!m.read) return;
      if (m.fd >= 0) {
        ++descriptors;
        ::close(m.fd);
      }
      if (wanted.count(m.bytes)) heard.insert(m.bytes);
      else strays.push_back(m.bytes);
    }
  };
  // Frames may be sent before the relay reads; rounds go until every wanted one came through, and
  // one more shows that nothing else follows.
  for (int round = 0; round < 50 && heard.size() < wanted.size(); ++round) {
    for (const auto& f : unwanted) seg.send(f);
    for (const auto& f : wanted) seg.send(f);
    drain(100);
  }
  for (const auto& f : unwanted) seg.send(f);
  drain(300);
  EXPECT_EQ(heard, wanted);
  EXPECT_TRUE(strays.empty()) << strays.size() << " other frames relayed, the first of type " << std::hex
                              << (strays.empty() ? 0 : strays[0][12] << 8 | strays[0][13]);
  EXPECT_EQ(descriptors, 0);

  // The program writes a frame to its end: the relay ends, and nothing reaches the link.
  Sniffer sniffer(seg.peer, "peer0");
  const auto forged = frame(kBroadcast, 0x0806, 0x99, arp);
  ::send(h->channel, forged.data(), forged.size(), MSG_NOSIGNAL);
  EXPECT_EQ(h->wait(), 0);
  EXPECT_FALSE(sniffer.hears_from({0x02, 0x00, 0x5e, 0x10, 0x00, 0x99}, 500));
}

// The DHCP port through the helper, as the ordinary user it is granted for: the socket is bound to
// the interface asked for and cannot be bound to another or to none, and it sends only from an
// address of this host: neither IP_TRANSPARENT nor IP_PKTINFO (with IP_FREEBIND) gets a datagram
// out with a foreign source, while a plain one goes.
TEST(CapabilityHelper, DhcpPortStaysOnItsInterfaceAndCannotForge) {
  NetNs client("ucli"), server("usrv");
  ASSERT_TRUE(client.ok() && server.ok());
  ASSERT_TRUE(vl::test::link_veth(client, "cli0", "10.67.0.9/24", server, "srv0", "10.67.0.1/24"));
  const unsigned id = vl::test::unused_id();
  RunnerDir dir(Helper::WithCapabilities, id);
  ASSERT_TRUE(dir.ok());
  vl::UniqueFd listener;
  {
    NsEnter in(server);
    listener.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(9999);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  }

  // Everything the user does with the socket happens in a child that is that user.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  auto as_user = [&] {
    ::close(out[0]);
    std::string r;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) ::_exit(120);
    HelperProcess h(dir.helper_path().string(), {"dhcp", "cli0"});
    int fd = -1;
    auto err = h.answer(&fd);
    r += "answer=" + (err ? std::to_string(*err) : std::string("none")) + " fd=" + (fd >= 0 ? "yes" : "no") + "\n";
    if (fd >= 0) {
      auto refused = [](int rc) { return rc == 0 ? std::string("done") : std::string(std::strerror(errno)); };
      r += "bound=" + bound_device(fd) + "\n";
      r += "rebind=" + refused(::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 2)) + "\n";
      r += "unbind=" + refused(::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "", 0)) + "\n";
      int one = 1;
      r += "transparent=" + refused(::setsockopt(fd, IPPROTO_IP, IP_TRANSPARENT, &one, sizeof one)) + "\n";
      ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &one, sizeof one);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(9999);
      ::inet_pton(AF_INET, "10.67.0.1", &to.sin_addr);
      char data[] = "forged";
      iovec iov{data, sizeof data};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
      msghdr msg{};
      msg.msg_name = &to;
      msg.msg_namelen = sizeof to;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      ::inet_pton(AF_INET, "10.67.0.77", &info.ipi_spec_dst);
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
      r += "forged=" + refused(::sendmsg(fd, &msg, 0) >= 0 ? 0 : -1) + "\n";
      r += "plain=" + refused(::sendto(fd, "plain", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 5 ? 0 : -1) + "\n";
    }
    ssize_t ignored = ::write(out[1], r.data(), r.size());
    (void)ignored;
    ::_exit(0);
  };
  pid_t pid;
  {
    NsEnter in(client);  // the child stays in it: it never leaves this block
    pid = ::fork();
    if (pid == 0) as_user();
  }
  ASSERT_GE(pid, 0);
  ::close(out[1]);
  std::string report;
  char buf[1024];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_NE(report.find("answer=0 fd=yes\n"), std::string::npos) << report;
  EXPECT_NE(report.find("bound=cli0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("rebind=Operation not permitted\n"), std::string::npos) << report;
  EXPECT_NE(report.find("unbind=Operation not permitted\n"), std::string::npos) << report;
  EXPECT_NE(report.find("transparent=Operation not permitted\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("forged=done"), std::string::npos) << report;
  EXPECT_NE(report.find("plain=done\n"), std::string::npos) << report;

  // What reached the server: the plain datagram from the client's own address, nothing else.
  std::set<std::string> sources;
  auto collect = [&] {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    char data[64];
    while (::recvfrom(listener.get(), data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &len) >= 0) {
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      sources.insert(text);
    }
    return !sources.empty();
  };
  vl::test::eventually(collect, 2000);
  ::usleep(200000);
  collect();
  EXPECT_EQ(sources, std::set<std::string>{"10.67.0.9"});
}

bool is_event(const Json& line, const char* name) { return line.contains("event") && line["event"] == name; }

// Switch discovery as an ordinary user: with the helper granted to the user's group it hears the
// neighbour; without the helper, without its capabilities or with a helper of another group it
// reports that it needs privileges and why.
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
                  {Helper::WithCapabilities, true, "holds no capabilities"},
                  {Helper::OtherGroup, false, "may only be run by the user or group it was installed for"}};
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
// without the helper, without its capabilities or with a helper of another group the client port
// is refused and the answer says so.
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
  struct Refusal {
    Helper helper;
    bool no_new_privs;
    const char* says;
  } refusals[] = {{Helper::None, false, "is not installed"},
                  {Helper::WithCapabilities, true, "holds no capabilities"},
                  {Helper::OtherGroup, false, "may only be run by the user or group it was installed for"}};
  for (const auto& r : refusals) {
    RunnerDir dir(r.helper);
    UserRun run(dir, client.name(), id, {"dhcp_probe", args}, {r.no_new_privs});
    Json answer = run.answer();
    ASSERT_EQ(answer["ok"], false) << run.transcript();
    const std::string text = answer["error"];
    EXPECT_EQ(text.rfind("Could not bind a UDP socket: Permission denied", 0), 0u) << text;
    EXPECT_NE(text.find(r.says), std::string::npos) << text;
    // What is missing is the helper, never the user's own rights.
    EXPECT_EQ(text.find(" root"), std::string::npos) << text;
  }
}

// The grant step of `make run`, run as root for `user` (as `sudo make run` would), with `env` in
// front; its output and "rc=N".
std::string run_grant(const std::string& helper, const std::string& user, const std::string& env = "") {
  return vl::test::sh_out("env -i PATH=/usr/bin:/bin SUDO_USER=" + user + " " + env + " /bin/bash " +
                          std::string(VORLINDE_GRANT_CAPABILITIES) + " " + helper + " 2>&1; echo \"rc=$?\"");
}

// Once make run's grant step has installed the helper for a user, another ordinary user of the
// machine cannot run it: the kernel refuses the execution (EACCES, "Permission denied" from the
// shell, status 126) before the helper starts. The user it was granted for runs it.
TEST(CapabilityHelper, OnlyTheGrantedGroupMayRunIt) {
  vl::test::SystemUser owner("nco"), other("ncx");
  ASSERT_TRUE(owner.ok() && other.ok());
  RunnerDir dir(Helper::WithoutCapabilities);
  const std::string helper = dir.helper_path().string();
  ASSERT_EQ(vl::test::sh("chmod 0755 " + helper), 0);  // as a build leaves it

  std::string out = run_grant(helper, owner.name());
  EXPECT_NE(out.find("only members of " + owner.name() + " can run it"), std::string::npos) << out;
  EXPECT_EQ(vl::test::sh_out("stat -c '%u %g %a' " + helper), "0 " + std::to_string(owner.gid()) + " 750\n");
  EXPECT_NE(vl::test::sh_out("getcap " + helper).find("cap_net_bind_service,cap_net_raw=ep"), std::string::npos);

  // Through a shell, with no capabilities of its own; standard input is no socket pair, so a
  // helper that runs ends at once with status 2.
  auto as = [&](const vl::test::SystemUser& u) {
    return vl::test::sh_out("setpriv --reuid=" + std::to_string(u.uid()) + " --regid=" + std::to_string(u.gid()) +
                            " --init-groups --inh-caps=-all /bin/sh -c '" + helper + " dhcp lo </dev/null; echo rc=$?' 2>&1");
  };
  out = as(other);
  EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=126"), std::string::npos) << out;
  out = as(owner);
  EXPECT_NE(out.find("standard input is not a Unix socket"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
}

// The grant step of `make run`: as root it installs the helper for the user's own group and says
// so; a group the user shares with others is refused unless named on purpose; where it cannot
// (an ordinary user without sudo, a nosuid file system) it says once which tools will need
// privileges and still succeeds; a helper installed before is left alone quietly, also for a user
// whose PATH lacks /usr/sbin.
TEST(CapabilityHelper, GrantStepOfMakeRun) {
  namespace fs = std::filesystem;
  const std::string script = VORLINDE_GRANT_CAPABILITIES;
  const unsigned id = vl::test::unused_id();
  vl::test::SystemUser user("ncu"), mate("ncm");
  ASSERT_TRUE(user.ok() && mate.ok());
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
  for (const char* t : {"cat", "findmnt", "id", "getent", "awk", "cut", "tr", "grep", "sort", "paste", "stat", "chown", "chmod"})
    fs::create_symlink(vl::test::sh_out(std::string("command -v ") + t + " | tr -d '\\n'"), tools / t);
  fs::permissions(tools, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);

  RunnerDir dir(Helper::WithoutCapabilities);
  const std::string helper = dir.helper_path().string();
  auto as_user = [](unsigned uid, unsigned gid) {
    return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) + " --init-groups ";
  };
  auto run = [&](const std::string& who, const std::string& path, const std::string& env = "") {
    return vl::test::sh_out(who + "env -i PATH=" + tools.string() + " " + env + " /bin/bash " + script + " " + path +
                            " 2>&1; echo \"rc=$?\"");
  };
  auto installed = [](const std::string& path) {
    return vl::test::sh_out("stat -c '%u %g %a' " + path + "; getcap " + path + " | grep -c cap_net_bind_service,cap_net_raw=ep");
  };
  const std::string told = "Switch discovery and the DHCP probe will need privileges.";
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };

  std::string out = run("setpriv --reuid=" + std::to_string(id) + " --regid=" + std::to_string(id) + " --clear-groups ",
                        helper);  // an ordinary user, no sudo
  EXPECT_EQ(count(out, told), 1u) << out;
  EXPECT_NE(out.find("you are not root and sudo is not installed"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  EXPECT_EQ(vl::test::sh_out("getcap " + helper), "");

  // The user's group, shared with another account: refused unless named on purpose.
  ASSERT_TRUE(vl::test::account_command("usermod -aG " + user.name() + " " + mate.name()));
  out = run("", helper, "SUDO_USER=" + user.name());
  EXPECT_EQ(count(out, told), 1u) << out;
  EXPECT_NE(out.find("your group " + user.name() + " is shared with " + mate.name()), std::string::npos) << out;
  EXPECT_EQ(vl::test::sh_out("getcap " + helper), "");
  out = run("", helper, "SUDO_USER=" + user.name() + " VORLINDE_NETCAP_GROUP=" + user.name());
  EXPECT_NE(out.find("only members of " + user.name() + " can run it"), std::string::npos) << out;
  EXPECT_EQ(installed(helper), "0 " + std::to_string(user.gid()) + " 750\n1\n");
  ASSERT_TRUE(vl::test::account_command("gpasswd -d " + mate.name() + " " + user.name() + " >/dev/null"));

  // Installed before: nothing to do or say, as root or as the user.
  for (const std::string& who : {std::string(), as_user(user.uid(), user.gid())}) {
    out = run(who, helper, "SUDO_USER=" + user.name());
    EXPECT_EQ(out, "rc=0\n") << who;
  }
  // Root's own make run installs it for root's group, and says so.
  out = run("", helper);
  EXPECT_NE(out.find("root and group root with mode 0750"), std::string::npos) << out;
  EXPECT_EQ(installed(helper), "0 0 750\n1\n");
  EXPECT_EQ(run("", helper), "rc=0\n");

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
