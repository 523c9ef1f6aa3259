#include "config/capability.hpp"
#include "platform/process.hpp"
#include "shell/plugins.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"
#include "tftp/names.hpp"
#include "tftp/packet.hpp"
#include "tftp/transfer.hpp"

#include <gtest/gtest.h>
#include <asio.hpp>

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>

namespace {

namespace fs = std::filesystem;
using vl::Json;
using vl::test::RecordedEvent;
using vl::test::TestApp;
using Events = std::vector<RecordedEvent>;
using Bytes = std::vector<std::uint8_t>;

TEST(Tftp, ParsesPackets) {
  using namespace vl::tftp;
  auto p = [](std::string s) { return parse_packet(Bytes(s.begin(), s.end())); };
  auto rrq = std::get<Rrq>(p(std::string("\0\1boot/pxe.0\0NetASCII\0extra\0", 27)));
  EXPECT_EQ(rrq.filename, "boot/pxe.0");
  EXPECT_EQ(rrq.mode, "netascii");
  EXPECT_EQ(std::get<Wrq>(p(std::string("\0\2f\0", 4))).mode, "");  // empty, unterminated mode
  EXPECT_EQ(std::get<Wrq>(p(std::string("\0\2f\0oct", 7))).mode, "oct");
  EXPECT_EQ(std::get<Data>(p(std::string("\0\3\1\2", 4))).block, 0x0102);
  EXPECT_EQ(std::get<Ack>(p(std::string("\0\4\xff\xff" "x", 5))).block, 65535);
  EXPECT_EQ(std::get<Ack>(p(std::string("\0\4\1\2", 4))).block, 0x0102);
  EXPECT_EQ(std::get<Error>(p(std::string("\0\5\0\3", 4))).message, "");  // no message, no terminator
  auto err = std::get<Error>(p(std::string("\0\5\0\1no\xff\0rest", 10)));
  EXPECT_EQ(err.code, 1);
  EXPECT_EQ(err.message, "no\xEF\xBF\xBD");
  for (std::string bad : {std::string("\0", 1), std::string("\0\6x", 3), std::string("\0\3\1", 3),
                          std::string("\0\4\1", 3), std::string("\0\5\1", 3), std::string("\0\1\0octet\0", 9),
                          std::string("\0\1name", 6), std::string("\0\1n\xff\0octet\0", 10)})
    EXPECT_TRUE(std::holds_alternative<Invalid>(p(bad))) << bad.size();
  EXPECT_EQ(build_error(2, "writes disabled"), Bytes({0, 5, 0, 2, 'w', 'r', 'i', 't', 'e', 's', ' ', 'd', 'i', 's', 'a',
                                                     'b', 'l', 'e', 'd', 0}));
  EXPECT_EQ(build_ack(258), Bytes({0, 4, 1, 2}));
  EXPECT_EQ(build_data(258, Bytes{9}), Bytes({0, 3, 1, 2, 9}));
}

TEST(Tftp, ConfinesNames) {
  using namespace vl::tftp;
  struct Case {
    const char* name;
    const char* want;  // joined components, or the refusal text
  } cases[] = {
      {"../secret.txt", kTraversalRejected}, {"C:\\x.txt", kTraversalRejected}, {"x/C:/y.txt", kTraversalRejected},
      {"./a.bin", kTraversalRejected},       {"a/../../b", kTraversalRejected}, {"sub/./a.bin", "sub/a.bin"},
      {"/", kEmptyFilename},                 {"\\", kEmptyFilename},            {"   ", kEmptyFilename},
      {"/boot/pxe.0", "boot/pxe.0"},         {"\\\\host\\share\\f.bin", "host/share/f.bin"},
      {" a//b/ ", "a/b"},                    {"ab:c", "ab:c"},
      // A drive is one ASCII letter, either case, then a colon; the neighbours of the letters are not.
      {"A:x", kTraversalRejected},           {"Z:x", kTraversalRejected},       {"a:x", kTraversalRejected},
      {"z:x", kTraversalRejected},           {"@:x", "@:x"},                    {"[:x", "[:x"},
      {"`:x", "`:x"},                        {"{:x", "{:x"},                    {"1:x", "1:x"},
  };
  for (const auto& c : cases) {
    auto r = check_filename(c.name);
    std::string got;
    if (auto* refusal = std::get_if<Refusal>(&r)) {
      got = refusal->text;
    } else {
      for (const auto& part : std::get<std::vector<std::string>>(r)) got += (got.empty() ? "" : "/") + part;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A served folder under the test's temporary folder.
struct Served {
  fs::path dir;
  explicit Served(const TestApp& t) : dir(t.data_dir() / "served") { fs::create_directories(dir / "sub"); }
  Bytes write(const std::string& name, std::size_t size) const {
    Bytes b(size);
    std::mt19937 rng(static_cast<unsigned>(size));
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return b;
  }
};

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint16_t start(TestApp& t, const fs::path& dir, bool writable, std::uint16_t port = 0) {
  auto out = t.call("tftp_start", {{"dir", dir.string()}, {"port", port}, {"writable", writable}});
  EXPECT_TRUE(out.ok()) << out.error_text();
  return out.ok() ? out.json().get<std::uint16_t>() : 0;
}

int tftp_client(std::uint16_t port, const std::string& command) {
  return vl::test::sh("cd /tmp && timeout 30 tftp -m binary 127.0.0.1 " + std::to_string(port) + " -c " + command +
                      " >/dev/null 2>&1");
}

std::vector<Json> transfers(const TestApp& t, const std::string& filename) {
  std::vector<Json> out;
  for (const auto& e : const_cast<TestApp&>(t).sink().named("tftp://transfer"))
    if (e.payload["filename"] == filename) out.push_back(e.payload);
  return out;
}

bool ended(const TestApp& t, const std::string& filename, std::size_t count = 1) {
  return const_cast<TestApp&>(t).sink().wait_for([&](const Events& evs) {
    std::size_t n = 0;
    for (const auto& e : evs)
      n += e.name == "tftp://transfer" && e.payload["filename"] == filename && e.payload["status"] != "start";
    return n >= count;
  });
}

TEST(Tftp, ServesDownloadsToTheTftpClient) {
  TestApp t;
  Served s(t);
  std::uint16_t port = start(t, s.dir, false);
  ASSERT_NE(port, 0);
  for (std::size_t size : {0u, 512u, 1000u, 70000u}) {
    std::string name = "f" + std::to_string(size) + ".bin";
    Bytes want = s.write(name, size);
    fs::path got = t.data_dir() / ("got-" + name);
    ASSERT_EQ(tftp_client(port, "get " + name + " " + got.string()), 0) << name;
    EXPECT_EQ(read_file(got), want) << name;
    ASSERT_TRUE(ended(t, name));
    auto evs = transfers(t, name);
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[0]["status"], "start");
    EXPECT_EQ(evs[0]["bytes"], size);
    EXPECT_EQ(evs[1]["status"], "done");
    EXPECT_EQ(evs[1]["bytes"], size);
    EXPECT_EQ(evs[1]["direction"], "read");
    EXPECT_EQ(evs[1]["error"], nullptr);
    EXPECT_EQ(evs[1]["peer"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
  }
  // Subdirectories are reachable, with either separator.
  Bytes nested = s.write("sub/n.bin", 10);
  fs::path got = t.data_dir() / "got-n";
  ASSERT_EQ(tftp_client(port, "get \\\\sub\\\\n.bin " + got.string()), 0);
  EXPECT_EQ(read_file(got), nested);
}

TEST(Tftp, ReceivesUploadsAndKeepsTheOldFileOnFailure) {
  TestApp t;
  Served s(t);
  std::uint16_t port = start(t, s.dir, true);
  Served src{t};
  for (std::size_t size : {1024u, 3000u}) {
    std::string name = "up" + std::to_string(size);
    fs::path local = t.data_dir() / ("local-" + name);
    Bytes content = Served{t}.write("../local-" + name, size);
    ASSERT_EQ(tftp_client(port, "put " + local.string() + " " + name), 0);
    ASSERT_TRUE(ended(t, name));
    EXPECT_EQ(read_file(s.dir / name), content);
    EXPECT_EQ(transfers(t, name).back()["status"], "done");
    EXPECT_EQ(transfers(t, name).back()["bytes"], size);
  }
  // Into a folder that does not exist: refused before the first block (the table of refused
  // uploads below has the client's side).
  fs::path local = t.data_dir() / "local-up1024";
  tftp_client(port, "put " + local.string() + " missing/x.bin");
  ASSERT_TRUE(ended(t, "missing/x.bin"));
  auto ev = transfers(t, "missing/x.bin").back();
  EXPECT_EQ(ev["status"], "error");
  EXPECT_EQ(ev["error"], "save failed: No such file or directory") << ev.dump();
  EXPECT_EQ(ev["bytes"], 0);

  // An upload that the client abandons leaves the existing file as it was, and no stray file.
  Bytes old = s.write("keep.bin", 700);
  asio::io_context io;
  asio::ip::udp::socket c(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  std::string wrq("\0\2keep.bin\0octet\0", 17);
  c.send_to(asio::buffer(wrq), {asio::ip::make_address_v4("127.0.0.1"), port});
  Bytes buf(1024);
  asio::ip::udp::endpoint tid;
  ASSERT_EQ(c.receive_from(asio::buffer(buf), tid), 4u);  // ACK 0
  Bytes block = vl::tftp::build_data(1, Bytes(512, 'x'));
  c.send_to(asio::buffer(block), tid);
  c.receive_from(asio::buffer(buf), tid);
  c.send_to(asio::buffer(vl::tftp::build_error(0, "user cancelled")), tid);
  ASSERT_TRUE(ended(t, "keep.bin"));
  EXPECT_EQ(transfers(t, "keep.bin").back()["error"], "client aborted: user cancelled");
  EXPECT_EQ(read_file(s.dir / "keep.bin"), old);
  // The temporary file goes right after the event.
  auto entries = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(s.dir)) ++n;
    return n;
  };
  EXPECT_TRUE(vl::test::eventually([&] { return entries() == 4; })) << entries();  // sub, up1024, up3000, keep.bin
}

// A plain UDP client for what the tftp program will not send.
std::string error_packet(int code, const std::string& text) {
  return std::string("\0\5\0", 3) + static_cast<char>(code) + text + std::string(1, '\0');
}

struct RawClient {
  asio::io_context io;
  asio::ip::udp::socket sock;
  explicit RawClient(const char* address = "0.0.0.0")
      : sock(io, asio::ip::udp::endpoint(asio::ip::make_address_v4(address), 0)) {
    timeval tv{0, 500000};
    ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(const std::string& bytes, std::uint16_t port) {
    sock.send_to(asio::buffer(bytes), {asio::ip::make_address_v4("127.0.0.1"), port});
  }
  // One datagram and its sender, or nothing within the receive time-out.
  std::optional<std::pair<std::string, std::uint16_t>> receive() {
    // The socket's own receive: asio would wait past SO_RCVTIMEO.
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(sock.native_handle(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    return std::pair{std::string(buf, static_cast<std::size_t>(n)), ntohs(from.sin_port)};
  }
};

TEST(Tftp, RefusesWithErrorPacketsFromAnotherPort) {
  TestApp t;
  Served s(t);
  s.write("ok.txt", 5);
  fs::create_directory_symlink("/etc", s.dir / "outside");
  fs::create_directory_symlink("sub", s.dir / "inside");
  s.write("sub/in.txt", 3);
  ASSERT_EQ(::mkfifo((s.dir / "pipe").c_str(), 0644), 0);  // opening it for reading would block
  std::uint16_t port = start(t, s.dir, false);
  RawClient c;
  struct Case {
    std::string request;
    std::string reply;  // the ERROR packet, or a DATA 1 prefix
  } cases[] = {
      {std::string("\0\1../ok.txt\0octet\0", 18), error_packet(2, "access violation: path traversal rejected")},
      {std::string("\0\1   \0octet\0", 12), error_packet(2, "access violation: empty filename")},
      {std::string("\0\1nothere\0octet\0", 17), error_packet(1, "file not found")},
      {std::string("\0\1outside/hostname\0octet\0", 26), error_packet(1, "file not found")},
      {std::string("\0\1sub\0octet\0", 12), error_packet(1, "file not found")},
      {std::string("\0\1pipe\0octet\0", 13), error_packet(1, "file not found")},
      {std::string("\0\2up\0octet\0", 11), error_packet(2, "writes disabled")},
      {std::string("\0\3\0\1data", 8), error_packet(4, "illegal TFTP operation")},
      {std::string("\1", 1), error_packet(4, "illegal TFTP operation")},
      {std::string("\0\1ok.txt", 8), error_packet(4, "illegal TFTP operation")},
      {std::string("\0\1inside/in.txt\0NETASCII\0", 25), std::string("\0\3\0\1", 4)},
      {std::string("\0\1ok.txt\0", 9), std::string("\0\3\0\1", 4)},
  };
  for (const auto& c_ : cases) {
    c.send(c_.request, port);
    auto reply = c.receive();
    ASSERT_TRUE(reply) << c_.request;
    EXPECT_EQ(reply->first.substr(0, c_.reply.size()), c_.reply) << c_.request;
    EXPECT_NE(reply->second, port) << c_.request;
    if (reply->first[1] == 3) {  // acknowledge the one-block download so it ends cleanly
      asio::ip::udp::endpoint tid(asio::ip::make_address_v4("127.0.0.1"), reply->second);
      c.sock.send_to(asio::buffer(vl::tftp::build_ack(1)), tid);
    }
  }
  // The refused upload and the names are reported.
  ASSERT_TRUE(ended(t, "up"));
  EXPECT_EQ(transfers(t, "up").back()["error"], "writes disabled on this server");
  EXPECT_EQ(transfers(t, "up").size(), 1u);
  ASSERT_TRUE(ended(t, "outside/hostname"));
  EXPECT_EQ(transfers(t, "outside/hostname").back()["error"], "read failed: the file is outside the served folder");
  ASSERT_TRUE(ended(t, "pipe"));
  EXPECT_EQ(transfers(t, "pipe").back()["error"], "read failed: not a regular file");

  // A request longer than the receive buffer is dropped whole, not read as a cut packet.
  std::string big = std::string("\0\1ok.txt\0octet\0", 16) + std::string(1100, 'p');
  c.send(big, port);
  EXPECT_FALSE(c.receive());
}

TEST(Tftp, SilentClientGetsTheBlockFiveTimes) {
  TestApp t;
  Served s(t);
  s.write("slow.bin", 600);
  std::uint16_t port = start(t, s.dir, false);
  RawClient c;
  timeval tv{5, 0};
  ::setsockopt(c.sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  c.send(std::string("\0\1slow.bin\0octet\0", 17), port);
  int copies = 0;
  while (auto r = c.receive()) copies += r->first.substr(0, 4) == std::string("\0\3\0\1", 4);
  EXPECT_EQ(copies, 5);
  ASSERT_TRUE(ended(t, "slow.bin"));
  EXPECT_EQ(transfers(t, "slow.bin").back()["error"], "timed out waiting for ACK");
  EXPECT_EQ(transfers(t, "slow.bin").back()["bytes"], 0);
}

// The retransmission rules, driven packet by packet from a raw client.
TEST(Tftp, RetransmissionRules) {
  using vl::tftp::build_ack;
  using vl::tftp::build_data;
  TestApp t;
  Served s(t);
  Bytes two = s.write("two.bin", 600);
  s.write("three.bin", 1200);
  std::uint16_t port = start(t, s.dir, true);
  RawClient c;
  timeval tv{5, 0};
  ::setsockopt(c.sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto to = [](std::uint16_t tid) { return asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), tid); };
  auto send_to = [&](std::uint16_t tid, const Bytes& b) { c.sock.send_to(asio::buffer(b), to(tid)); };
  const std::string data1("\0\3\0\1", 4), data2("\0\3\0\2", 4);

  // A duplicate ACK of the previous block resends the current one and counts as one of its 5 sends.
  c.send(std::string("\0\1two.bin\0octet\0", 16), port);
  auto r = c.receive();
  ASSERT_TRUE(r && r->first.substr(0, 4) == data1);
  std::uint16_t tid = r->second;
  send_to(tid, build_ack(1));
  int copies = 0;
  while ((r = c.receive()) && r->first.substr(0, 4) == data2) {
    ++copies;
    send_to(tid, build_ack(1));
  }
  EXPECT_EQ(copies, 5);
  ASSERT_TRUE(ended(t, "two.bin"));
  EXPECT_EQ(transfers(t, "two.bin").back()["error"], "timed out waiting for ACK");
  EXPECT_EQ(transfers(t, "two.bin").back()["bytes"], 512);

  // A client ERROR in the middle of a download ends it at once.
  c.send(std::string("\0\1three.bin\0octet\0", 18), port);
  r = c.receive();
  ASSERT_TRUE(r);
  tid = r->second;
  send_to(tid, build_ack(1));
  ASSERT_TRUE((r = c.receive()) && r->first.substr(0, 4) == data2);
  send_to(tid, vl::tftp::build_error(3, "disk full"));
  ASSERT_TRUE(ended(t, "three.bin"));
  EXPECT_EQ(transfers(t, "three.bin").back()["error"], "client aborted: disk full");
  EXPECT_EQ(transfers(t, "three.bin").back()["bytes"], 512);

  // A retransmitted DATA block of an upload is acknowledged again and not appended twice.
  c.send(std::string("\0\2copy.bin\0octet\0", 17), port);
  ASSERT_TRUE((r = c.receive()) && r->first == std::string("\0\4\0\0", 4));
  tid = r->second;
  Bytes first(two.begin(), two.begin() + 512), rest(two.begin() + 512, two.end());
  for (int i = 0; i < 2; ++i) {
    send_to(tid, build_data(1, first));
    ASSERT_TRUE((r = c.receive()) && r->first == std::string("\0\4\0\1", 4)) << i;
  }
  send_to(tid, build_data(2, rest));
  ASSERT_TRUE((r = c.receive()) && r->first == std::string("\0\4\0\2", 4));
  ASSERT_TRUE(ended(t, "copy.bin"));
  EXPECT_EQ(transfers(t, "copy.bin").back()["status"], "done");
  EXPECT_EQ(read_file(s.dir / "copy.bin"), two);

  // A name as long as the file system allows is saved under that name.
  const std::string long_name(250, 'L');
  c.send(std::string("\0\2", 2) + long_name + std::string("\0octet\0", 7), port);
  ASSERT_TRUE((r = c.receive()));
  send_to(r->second, build_data(1, rest));
  ASSERT_TRUE((r = c.receive()) && r->first == std::string("\0\4\0\1", 4));
  ASSERT_TRUE(ended(t, long_name));
  EXPECT_EQ(transfers(t, long_name).back()["status"], "done") << transfers(t, long_name).back().dump();
  EXPECT_EQ(read_file(s.dir / long_name), rest);

  // An upload that pauses for more than 3 seconds ends with what it had received.
  c.send(std::string("\0\2pause.bin\0octet\0", 18), port);
  ASSERT_TRUE((r = c.receive()));
  send_to(r->second, build_data(1, first));
  ASSERT_TRUE(ended(t, "pause.bin"));
  EXPECT_EQ(transfers(t, "pause.bin").back()["error"], "timed out waiting for DATA");
  EXPECT_EQ(transfers(t, "pause.bin").back()["bytes"], 512);
  EXPECT_FALSE(fs::exists(s.dir / "pause.bin"));
}

TEST(Tftp, StartAndRestartRules) {
  TestApp t;
  Served s(t);
  s.write("a.txt", 4);
  auto file = t.call("tftp_start", {{"dir", (s.dir / "a.txt").string()}, {"port", 0}, {"writable", false}});
  EXPECT_EQ(file.error_text(), "'" + (s.dir / "a.txt").string() + "' is not a directory");
  auto missing = t.call("tftp_start", {{"dir", "/nonexistent/x"}, {"port", 0}, {"writable", false}});
  EXPECT_EQ(missing.error_text(), "Cannot access directory '/nonexistent/x': No such file or directory");

  std::uint16_t first = start(t, s.dir, false);
  auto clash = t.call("tftp_start", {{"dir", s.dir.string()}, {"port", first}, {"writable", false}});
  EXPECT_EQ(clash.error_text(), "Failed to bind UDP :" + std::to_string(first) + ": Address already in use");
  fs::path got = t.data_dir() / "got-a";
  EXPECT_EQ(tftp_client(first, "get a.txt " + got.string()), 0);  // still serving

  std::uint16_t second = start(t, s.dir, false);
  EXPECT_NE(second, first);
  RawClient c;
  c.send(std::string("\0\1a.txt\0octet\0", 14), first);
  EXPECT_FALSE(c.receive());  // the old port no longer answers
  EXPECT_EQ(tftp_client(second, "get a.txt " + got.string()), 0);
  EXPECT_TRUE(t.call("tftp_stop").ok());
  c.send(std::string("\0\1a.txt\0octet\0", 14), second);
  EXPECT_FALSE(c.receive());
  EXPECT_TRUE(t.call("tftp_stop").ok());
}

// The tftp-hpa client's exit code and what it printed.
struct ClientRun {
  int code = -1;
  std::string output;
};
ClientRun tftp_run(std::uint16_t port, const std::string& verb, const std::string& first, const std::string& second) {
  std::string error;
  auto r = vl::run_program({"tftp", "-m", "binary", "127.0.0.1", std::to_string(port), "-c", verb, first, second},
                           std::chrono::seconds(120), &error);
  if (!r) return {-1, error};
  return {r->exit_code, r->out + r->err};
}

// A small file system of its own (tmpfs), mounted for one test and unmounted after it.
struct SmallDisk {
  fs::path dir;
  bool mounted = false;
  explicit SmallDisk(std::size_t bytes) {
    char tmpl[] = "/tmp/vorlinde-tftp-disk-XXXXXX";
    dir = ::mkdtemp(tmpl);
    mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                      ("size=" + std::to_string(bytes) + ",mode=0755").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    ::rmdir(dir.c_str());
  }
};

// An upload that cannot be stored is refused with an ERROR in place of the ACK of the block that
// failed, so the client reports the failure; nothing of it is left, and a file it would have
// replaced stays as it was.
TEST(Tftp, RefusedUploadsFailAtTheClientAndLeaveNothing) {
  TestApp t;
  SmallDisk disk(256 * 1024);
  ASSERT_TRUE(disk.mounted) << std::strerror(errno);
  const fs::path outside = t.data_dir() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, disk.dir / "out");
  Served local(t);  // the client's side, on the ordinary disk
  Bytes old = local.write("old.bin", 64 * 1024);
  fs::copy_file(local.dir / "old.bin", disk.dir / "fw.bin");
  local.write("big.bin", 1024 * 1024);
  local.write("small.bin", 3000);
  std::uint16_t port = start(t, disk.dir, true);

  struct Case {
    const char* local;
    const char* remote;
    const char* client_says;
    const char* event;
  } cases[] = {
      {"big.bin", "fw.bin", "Error code 3: Disk full or allocation exceeded", "save failed: No space left on device"},
      {"small.bin", "missing/x.bin", "Error code 0: write failed", "save failed: No such file or directory"},
      {"small.bin", "out/x.bin", "Error code 0: write failed", "save failed: the file is outside the served folder"},
  };
  for (const auto& c : cases) {
    auto run = tftp_run(port, "put", (local.dir / c.local).string(), c.remote);
    EXPECT_NE(run.output.find(c.client_says), std::string::npos) << c.remote << ": " << run.output;
    EXPECT_EQ(run.output.find("Sent "), std::string::npos) << c.remote << ": " << run.output;
    ASSERT_TRUE(ended(t, c.remote)) << c.remote;
    auto ev = transfers(t, c.remote).back();
    EXPECT_EQ(ev["status"], "error") << c.remote;
    EXPECT_EQ(ev["error"], c.event) << c.remote;
    // Only what was there before: the older file intact, no partial upload anywhere.
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(disk.dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"fw.bin", "out"})) << c.remote;
    EXPECT_EQ(read_file(disk.dir / "fw.bin"), old) << c.remote;
    EXPECT_TRUE(fs::is_empty(outside)) << c.remote;
  }
  // The space of the refused upload is free again.
  auto run = tftp_run(port, "put", (local.dir / "small.bin").string(), "small.bin");
  EXPECT_EQ(run.code, 0) << run.output;
  ASSERT_TRUE(ended(t, "small.bin"));
  EXPECT_EQ(transfers(t, "small.bin").back()["status"], "done");
  EXPECT_EQ(read_file(disk.dir / "small.bin"), read_file(local.dir / "small.bin"));
}

// Past block 65535 the block number wraps to 0, both ways, with the tftp-hpa client.
TEST(Tftp, BlockNumbersWrapPast65535) {
  TestApp t;
  Served s(t);
  std::uint16_t port = start(t, s.dir, true);
  // 65,535 full blocks: the download ends with an empty block numbered 0.
  Bytes down = s.write("down.bin", 65535u * 512);
  auto got = t.data_dir() / "got-down.bin";
  auto run = tftp_run(port, "get", "down.bin", got.string());
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(read_file(got), down);
  ASSERT_TRUE(ended(t, "down.bin"));
  EXPECT_EQ(transfers(t, "down.bin").back()["status"], "done");
  // An upload that goes on through blocks 0 and 1 after the wrap.
  Bytes up = Served{t}.write("../local-up.bin", 65536u * 512 + 488);
  run = tftp_run(port, "put", (t.data_dir() / "local-up.bin").string(), "up.bin");
  ASSERT_EQ(run.code, 0) << run.output;
  ASSERT_TRUE(ended(t, "up.bin"));
  EXPECT_EQ(transfers(t, "up.bin").back()["status"], "done") << transfers(t, "up.bin").back().dump();
  EXPECT_EQ(transfers(t, "up.bin").back()["bytes"], up.size());
  EXPECT_EQ(read_file(s.dir / "up.bin"), up);
}

// As many transfers as one address may run, downloads and uploads at once, twice in a row (the
// second round on the places the first one left): every copy is whole.
TEST(Tftp, ConcurrentTransfersAllComplete) {
  TestApp t;
  Served s(t);
  std::uint16_t port = start(t, s.dir, true);
  const std::size_t half = vl::tftp::Transfers::kMaxPerAddress / 2;
  std::vector<Bytes> content;
  for (std::size_t i = 0; i < half * 2; ++i) content.push_back(s.write("f" + std::to_string(i), 200000 + i * 999));
  for (int round = 0; round < 2; ++round) {
    std::vector<std::future<ClientRun>> runs;
    for (std::size_t i = 0; i < half; ++i) {
      auto name = "f" + std::to_string(i), got = (t.data_dir() / ("got-" + name)).string();
      runs.push_back(std::async(std::launch::async, [=] { return tftp_run(port, "get", name, got); }));
      auto up = "f" + std::to_string(half + i), as = "r" + std::to_string(round) + "-" + up;
      runs.push_back(
          std::async(std::launch::async, [=, &s] { return tftp_run(port, "put", (s.dir / up).string(), as); }));
    }
    for (auto& r : runs) {
      auto run = r.get();
      EXPECT_EQ(run.code, 0) << run.output;
    }
    for (std::size_t i = 0; i < half; ++i) {
      EXPECT_EQ(read_file(t.data_dir() / ("got-f" + std::to_string(i))), content[i]) << round << " " << i;
      EXPECT_EQ(read_file(s.dir / ("r" + std::to_string(round) + "-f" + std::to_string(half + i))), content[half + i])
          << round << " " << i;
    }
  }
}

// Transfers run on threads of their own: clients that never acknowledge hold none of the threads
// that other commands and the window's plug-in calls run on. Their number is capped, per address
// and in all, and the end of the program ends them at once.
TEST(Tftp, StalledTransfersHoldNoSharedThread) {
  using vl::tftp::Transfers;
  auto t = std::make_unique<TestApp>();
  Served s(*t);
  s.write("boot.bin", 5000);
  const std::uint16_t port = start(*t, s.dir, false);
  const std::string rrq("\0\1boot.bin\0octet\0", 17);
  std::vector<std::unique_ptr<RawClient>> clients;  // one per address 127.0.0.1, .2, ...
  auto client = [&](std::size_t i) -> RawClient& {
    while (clients.size() <= i) clients.push_back(std::make_unique<RawClient>(("127.0.0." + std::to_string(clients.size() + 1)).c_str()));
    return *clients[i];
  };
  // The ports that sent block 1 to client i, and the other replies it got.
  std::vector<std::set<std::uint16_t>> senders(16);
  std::vector<std::vector<std::string>> others(16);
  auto collect = [&](std::size_t i, std::size_t want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (senders[i].size() < want && std::chrono::steady_clock::now() < deadline) {
      auto r = client(i).receive();
      if (!r) continue;
      if (r->first.substr(0, 4) == std::string("\0\3\0\1", 4)) senders[i].insert(r->second);
      else others[i].push_back(r->first);
    }
  };

  // 40 read requests never acknowledged: the most each of 5 addresses may have under way.
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t k = 0; k < Transfers::kMaxPerAddress; ++k) client(i).send(rrq, port);
  for (std::size_t i = 0; i < 5; ++i) collect(i, Transfers::kMaxPerAddress);

  auto within = [](const char* what, auto&& call) {
    auto begin = std::chrono::steady_clock::now();
    vl::Outcome out = call();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_TRUE(out.ok()) << what << ": " << out.error_text();
    EXPECT_LT(ms, 1000) << what;  // behind the stalled transfers it would wait out their retries
  };
  within("ping_check", [&] { return t->call("ping_check", {{"host", "127.0.0.1"}}, std::chrono::seconds(30)); });
  within("geoip_lookup", [&] { return t->call("geoip_lookup", {{"ip", "192.0.2.1"}}, std::chrono::seconds(30)); });
  vl::Capability cap = vl::Capability::build();
  vl::shell::PluginHost host(t->app(), cap, vl::LaunchInfo{}, vl::UpdaterSettings{}, [] {});
  host.enable("deep-link");
  within("a plug-in call", [&] {
    // Where the window runs every plug-in call.
    std::promise<vl::Outcome> answer;
    asio::post(t->app().blocking_pool(), [&] {
      answer.set_value(host.call({"plugin:deep-link|get_current", vl::Json::object(), "main", true}));
    });
    auto f = answer.get_future();
    f.wait_for(std::chrono::seconds(30));
    return f.get();
  });
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(senders[i].size(), Transfers::kMaxPerAddress) << "127.0.0." << i + 1;
    EXPECT_TRUE(others[i].empty()) << "127.0.0." << i + 1;
  }

  // One more from an address that has its share: refused at once.
  const std::string per_address = error_packet(0, "too many transfers from this address, try again later");
  const std::string in_all = error_packet(0, "too many transfers, try again later");
  client(0).send(rrq, port);
  auto r = client(0).receive();
  while (r && r->first.substr(0, 2) == std::string("\0\3", 2)) r = client(0).receive();  // a resent block 1
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, per_address);
  // Other addresses fill the rest; past the total, every address is refused.
  const std::size_t addresses = Transfers::kMaxRunning / Transfers::kMaxPerAddress;
  for (std::size_t i = 5; i < addresses; ++i) {
    for (std::size_t k = 0; k < Transfers::kMaxPerAddress; ++k) client(i).send(rrq, port);
    collect(i, Transfers::kMaxPerAddress);
    EXPECT_EQ(senders[i].size(), Transfers::kMaxPerAddress) << "127.0.0." << i + 1;
  }
  client(addresses).send(rrq, port);
  r = client(addresses).receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, in_all);
  // Both refusals are reported (each event follows its ERROR packet), and nothing else has ended.
  EXPECT_TRUE(ended(*t, "boot.bin", 2));
  std::vector<std::string> errors;
  for (const auto& e : transfers(*t, "boot.bin"))
    if (e["status"] == "error") errors.push_back(e["error"]);
  EXPECT_EQ(errors, (std::vector<std::string>{"refused: 8 transfers from this address are already running",
                                              "refused: 64 transfers are already running"}));

  // The end of the program does not wait for the stalled clients' time-outs.
  auto begin = std::chrono::steady_clock::now();
  t.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
}

}  // namespace
