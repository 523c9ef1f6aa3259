#include "discovery/neighbor.hpp"
#include "discovery/session.hpp"
#include "support/discovery_frames.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using vl::test::NetNs;
using vl::test::NsEnter;
using vl::test::RecordedEvent;
using vl::test::TestApp;
using Events = std::vector<RecordedEvent>;

// A capture namespace with "cap0" linked to "peer0" in a peer namespace that sends the frames.
struct Segment {
  NetNs cap{"dcap"};
  NetNs peer{"dpeer"};
  bool ok = cap.ok() && peer.ok() && vl::test::link_veth(cap, "cap0", "10.77.0.1/24", peer, "peer0", "10.77.0.2/24");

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

std::size_t count(const Events& evs, std::string_view name) {
  std::size_t n = 0;
  for (const auto& e : evs) n += e.name == name;
  return n;
}

TEST(Discovery, ReportsEachAnnouncementThenStops) {
  Segment seg;
  ASSERT_TRUE(seg.ok);
  std::unique_ptr<TestApp> t;
  {
    NsEnter in(seg.cap);
    ASSERT_TRUE(in.ok());
    t = std::make_unique<TestApp>();
  }
  auto out = t->call("start_discovery", {{"interface", "cap0"}});
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out.json().is_null());
  ASSERT_TRUE(t->sink().wait_for([](const Events& e) { return count(e, "discovery://listening") == 1; }));
  EXPECT_EQ(t->sink().named("discovery://listening")[0].payload, "cap0");

  // The kernel takes the 802.1Q tag off before the socket sees the frame; the capture puts it
  // back, so a tagged announcement stays unrecognised.
  std::vector<std::uint8_t> tagged = vl::test::kLldpFrame;
  tagged.insert(tagged.begin() + 12, {0x81, 0x00, 0x00, 0x64});
  ASSERT_TRUE(seg.send(tagged));
  ASSERT_TRUE(seg.send(vl::test::kLldpFrame));
  ASSERT_TRUE(seg.send(vl::test::kCdpFrame));
  ASSERT_TRUE(seg.send(vl::test::kLldpFrame));  // repeated announcements are not merged
  ASSERT_TRUE(t->sink().wait_for([](const Events& e) { return count(e, "discovery://neighbor") >= 3; }));
  auto neighbors = t->sink().named("discovery://neighbor");
  ASSERT_EQ(neighbors.size(), 3u);
  EXPECT_EQ(neighbors[0].payload, vl::parse_discovery_frame(vl::test::kLldpFrame)->to_json());
  EXPECT_EQ(neighbors[1].payload["protocol"], "CDP");
  EXPECT_EQ(neighbors[2].payload["protocol"], "LLDP");

  ASSERT_TRUE(t->call("stop_discovery").ok());
  ASSERT_TRUE(t->sink().wait_for([](const Events& e) { return count(e, "discovery://stopped") == 1; }));
  EXPECT_TRUE(t->sink().named("discovery://stopped")[0].payload.is_null());
  EXPECT_TRUE(t->call("stop_discovery").ok());
  EXPECT_TRUE(t->sink().named("discovery://error").empty());
}

TEST(Discovery, NewStartSilencesTheOldSession) {
  Segment seg;
  ASSERT_TRUE(seg.ok);
  std::unique_ptr<TestApp> t;
  {
    NsEnter in(seg.cap);
    t = std::make_unique<TestApp>();
  }
  ASSERT_TRUE(t->call("start_discovery", {{"interface", "cap0"}}).ok());
  ASSERT_TRUE(t->sink().wait_for([](const Events& e) { return count(e, "discovery://listening") == 1; }));
  // Without a name the first interface with a real MAC is taken: lo (all zeros) is skipped.
  ASSERT_TRUE(t->call("start_discovery").ok());
  ASSERT_TRUE(t->sink().wait_for([](const Events& e) { return count(e, "discovery://listening") == 2; }));
  EXPECT_EQ(t->sink().named("discovery://listening")[1].payload, "cap0");
  ASSERT_TRUE(seg.send(vl::test::kCdpFrame));
  ASSERT_TRUE(t->sink().wait_for([](const Events& e) { return count(e, "discovery://neighbor") >= 1; }));
  ASSERT_TRUE(t->call("stop_discovery").ok());
  ASSERT_TRUE(t->sink().wait_for([](const Events& e) { return count(e, "discovery://stopped") >= 1; }));
  // The replaced session saw the frame and its stop flag too, but said nothing.
  t->app().state<vl::DiscoveryManager>().threads.join_all();  // both sessions have ended
  EXPECT_EQ(t->sink().named("discovery://neighbor").size(), 1u);
  EXPECT_EQ(t->sink().named("discovery://stopped").size(), 1u);
}

TEST(Discovery, UnknownInterfaceIsReportedWithWhatWasSeen) {
  Segment seg;
  ASSERT_TRUE(seg.ok);
  std::unique_ptr<TestApp> t;
  {
    NsEnter in(seg.cap);
    t = std::make_unique<TestApp>();
  }
  ASSERT_TRUE(t->call("start_discovery", {{"interface", "CAP0"}}).ok());  // names match exactly
  ASSERT_TRUE(t->sink().wait_for([](const Events& e) { return count(e, "discovery://error") == 1; }));
  EXPECT_EQ(t->sink().named("discovery://error")[0].payload,
            (vl::Json{{"message", "No suitable interface found for capture. Seen: lo (mac=true); cap0 (mac=true)"},
                      {"needsPrivilege", false}}));
  t->app().state<vl::DiscoveryManager>().threads.join_all();
  EXPECT_EQ(t->sink().events().size(), 1u);  // no listening, no stopped
}

// Takes CAP_NET_RAW out of the calling thread's effective set while in scope; threads started
// meanwhile keep the reduced set.
class WithoutRawSockets {
 public:
  WithoutRawSockets() {
    hdr_.version = _LINUX_CAPABILITY_VERSION_3;
    ::syscall(SYS_capget, &hdr_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    ok_ = ::syscall(SYS_capset, &hdr_, reduced) == 0;
  }
  ~WithoutRawSockets() { ::syscall(SYS_capset, &hdr_, saved_); }
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct hdr_{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

TEST(Discovery, MissingRightIsReportedAsNeedingPrivilege) {
  Segment seg;
  ASSERT_TRUE(seg.ok);
  std::unique_ptr<TestApp> t;
  {
    NsEnter in(seg.cap);
    WithoutRawSockets drop;
    ASSERT_TRUE(drop.ok());
    t = std::make_unique<TestApp>();
  }
  EXPECT_EQ(t->call("is_npcap_available").json(), true);  // refused for rights, yet present
  ASSERT_TRUE(t->call("start_discovery", {{"interface", "cap0"}}).ok());
  ASSERT_TRUE(t->sink().wait_for([](const Events& e) { return count(e, "discovery://error") == 1; }));
  EXPECT_EQ(t->sink().named("discovery://error")[0].payload,
            (vl::Json{{"message", "Operation not permitted"}, {"needsPrivilege", true}}));
}

}  // namespace
