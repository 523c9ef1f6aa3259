#include "sweep/sweep.hpp"

#include "dns/resolver.hpp"
#include "lib/command.hpp"
#include "lib/text.hpp"
#include "platform/echo_socket.hpp"
#include "platform/neighbours.hpp"

#include <arpa/inet.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <linux/neighbour.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <queue>

namespace vl::sweep {
namespace {

constexpr std::uint64_t kMaxHosts = 1024;
constexpr std::size_t kMaxPorts = 2048;
constexpr std::size_t kInFlight = 128;
constexpr auto kConnectTimeout = std::chrono::milliseconds(600);
constexpr auto kReverseTimeout = std::chrono::milliseconds(800);

std::string trim(std::string_view s) { return trim_unicode(s); }

// A counting limiter for coroutines: waiting never blocks a thread of the runtime.
class AsyncLimiter {
 public:
  explicit AsyncLimiter(std::size_t permits) : permits_(permits) {}

  template <class Token>
  auto async_acquire(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          auto ex = asio::get_associated_executor(handler);
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto resume = [ex, shared] { asio::post(ex, [shared] { (*shared)(); }); };
          std::unique_lock lock(mu_);
          if (permits_ > 0) {
            --permits_;
            lock.unlock();
            resume();
          } else {
            waiters_.push_back(std::move(resume));
          }
        },
        token);
  }
  void release() {
    std::unique_lock lock(mu_);
    if (waiters_.empty()) {
      ++permits_;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    next();  // the permit passes straight to the next waiter
  }

 private:
  std::mutex mu_;
  std::size_t permits_;
  std::deque<std::function<void()>> waiters_;
};

struct HostOutcome {
  std::uint32_t address = 0;
  std::vector<std::uint16_t> open_ports;
  std::optional<std::string> name;
};

// What one connection attempt heard: an accepted connection, a refusal (the host's RST), or
// nothing from the host (the time-out, or an error such as a router's unreachable).
enum class Answer { Accepted, Refused, None };

asio::awaitable<Answer> try_connect(asio::ip::tcp::endpoint ep) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket sock(ex);
  asio::steady_timer timer(ex, kConnectTimeout);
  auto result = co_await (sock.async_connect(ep, asio::experimental::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (result.index() != 0) co_return Answer::None;
  auto [ec] = std::get<0>(result);
  if (!ec) co_return Answer::Accepted;
  co_return ec == asio::error::connection_refused ? Answer::Refused : Answer::None;
}

// Whether a neighbour entry proves that its host is there now: the kernel heard from the host
// (an ARP reply, or TCP's confirmation) since `since_ago`. An entry kept from earlier (a STALE
// one, say, of a host that has left) proves nothing.
bool confirmed_within(const NeighbourEntry& e, std::chrono::steady_clock::duration since_ago) {
  constexpr std::uint16_t kValid = NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY;
  return (e.state & kValid) != 0 && e.confirmed_ago && *e.confirmed_ago < since_ago;
}

// The signs of life of the swept hosts, gathered while the sweep runs: echo replies, neighbour
// entries confirmed during the sweep and TCP answers. A watcher task asks the kernel how each
// address is reached and then tells each host task whether to try its ports:
// - at once, for an address reached through a router (only the probes themselves can tell), for
//   one of this machine's own, or one that answered;
// - not at all, for an on-link address that does not answer ARP in time (nothing can reach a
//   host that does not answer ARP), or one with no route at all.
// Every address is pinged once (where no ICMP socket can be had, a datagram to the discard port
// still makes the kernel ask for an on-link address's MAC). On-link addresses are taken a
// window at a time: each unanswered one holds a neighbour entry of the machine-wide table while
// the kernel asks for its MAC, and a table that reaches its limits drops the entries of other
// programs and then refuses new ones. So new addresses are started only while the table, ours
// counted in, stays below three quarters of its soft limit (gc_thresh2, where the kernel starts
// evicting); where we may (as root), the entries of addresses that never answered are removed
// once given up.
class LifeWatch {
 public:
  using Gate = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

  LifeWatch(asio::any_io_executor ex, std::uint32_t first, std::size_t count)
      : first_(first), count_(count), alive_(new std::atomic<bool>[count]) {
    for (std::size_t i = 0; i < count; ++i) {
      alive_[i] = false;
      gates_.push_back(std::make_unique<Gate>(ex, 1));
    }
  }

  Gate& gate(std::size_t i) { return *gates_[i]; }
  void mark_alive(std::size_t i) { alive_[i] = true; }
  bool alive(std::size_t i) const { return alive_[i]; }
  std::chrono::steady_clock::time_point started() const { return start_; }
  // The kernel's reason when no address of the block has a route (0 otherwise); set once run() ended.
  int no_route() const { return no_route_; }

  // The watcher's body, a task of its own; ends once stop() was called, every gate opened.
  asio::awaitable<void> run() {
    std::vector<bool> told(count_, false);
    auto tell = [&](std::size_t i, bool probe) {
      if (told[i]) return;
      told[i] = true;
      gates_[i]->try_send(asio::error_code{}, probe);
    };
    try {
      co_await watch(tell);
    } catch (const std::exception&) {
      // Without the watch every host is probed as the ports alone would have it.
    }
    for (std::size_t i = 0; i < count_; ++i) tell(i, true);
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (!stop_) {
      tick.expires_after(kTick);
      co_await tick.async_wait(asio::use_awaitable);
    }
  }

  void stop() { stop_ = true; }

 private:
  static constexpr auto kTick = std::chrono::milliseconds(20);
  // How long an on-link address has to answer ARP, counted from its first packet: the kernel
  // asks at once and again after a second, so this catches a host that missed the first request.
  static constexpr auto kArpWait = std::chrono::milliseconds(1200);
  // Where we may remove neighbour entries (as root), an entry unanswered after this long is
  // removed and the address asked once more: two requests in less time than the kernel's two,
  // and a shorter hold on the table.
  static constexpr auto kQuickWait = std::chrono::milliseconds(400);
  // Echo requests go out again to the routed hosts that have not answered at these times.
  static constexpr std::chrono::milliseconds kResend[] = {std::chrono::milliseconds(300),
                                                          std::chrono::milliseconds(1000)};
  // However full the table is, this many addresses may still be resolved at once.
  static constexpr std::size_t kLeastWindow = 16;

  std::optional<std::size_t> index_of(std::uint32_t address) const {
    if (address < first_ || address - first_ >= count_) return std::nullopt;
    return address - first_;
  }

  template <class Tell>
  asio::awaitable<void> watch(Tell& tell) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    start_ = std::chrono::steady_clock::now();
    RouteNetlink netlink;

    // How each address is reached; those the kernel has no route to are never probed.
    std::vector<std::size_t> on_link, elsewhere;
    int no_route = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      auto route = netlink.route_to(first_ + static_cast<std::uint32_t>(i));
      if (route.kind == RouteTo::None) {
        if (!no_route) no_route = route.error;
        tell(i, false);
      } else if (route.kind == RouteTo::OnLink) {
        on_link.push_back(i);
      } else {
        elsewhere.push_back(i);
        tell(i, true);
      }
    }
    if (on_link.empty() && elsewhere.empty()) {
      no_route_ = no_route;
      co_return;
    }
    // Entries that were there before the sweep are not ours to remove.
    std::vector<bool> had_entry(count_, false);
    for (const auto& e : netlink.ipv4_neighbours())
      if (auto i = index_of(e.address)) had_entry[*i] = true;

    auto echo = EchoSocket::open();
    UniqueFd nudge(echo ? -1 : ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // False when the socket's send buffer is full: every packet waiting for an address's MAC is
    // counted against it until that address answers or is given up, so it is tried again later.
    // Any other refusal (a firewall's, say) leaves the address to the time-out.
    auto ping = [&](std::size_t i, std::uint16_t round) {
      auto address = first_ + static_cast<std::uint32_t>(i);
      bool sent = true;
      if (echo) {
        sent = echo->send(address, round);
      } else if (nudge) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = htonl(address);
        sent = ::sendto(nudge.get(), "", 0, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
      }
      return sent || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS);
    };
    for (auto i : elsewhere) ping(i, 0);

    const auto limits = read_neighbour_limits();
    const std::size_t ceiling = limits.thresh2 * 3 / 4;
    std::size_t next_on_link = 0;
    // The on-link addresses being resolved, soonest deadline first. Round 1 and 2 are the two
    // quick rounds; round 0 is the single round of the kernel's own pace.
    struct Waiting {
      std::chrono::steady_clock::time_point deadline;
      std::size_t index;
      int round;
      bool operator>(const Waiting& o) const { return deadline > o.deadline; }
    };
    std::priority_queue<Waiting, std::vector<Waiting>, std::greater<>> waiting;
    std::vector<std::chrono::steady_clock::time_point> first_sent(count_);
    std::vector<std::uint16_t> state(count_, 0);
    std::vector<int> ifindex(count_, 0);
    bool may_remove = true;

    // The echo socket is waited on through the runtime; it stays owned by `echo`.
    std::optional<asio::posix::stream_descriptor> readable;
    if (echo) readable.emplace(ex, echo->native_handle());
    struct Release {
      std::optional<asio::posix::stream_descriptor>& d;
      ~Release() {
        if (d) d->release();
      }
    } release{readable};
    asio::steady_timer tick(ex);
    std::size_t resends = 0;
    auto last_read = start_ - kTick;
    while (!stop_) {
      auto now = std::chrono::steady_clock::now();
      if (resends < std::size(kResend) && now - start_ >= kResend[resends]) {
        ++resends;
        for (auto i : elsewhere)
          if (!alive_[i]) ping(i, static_cast<std::uint16_t>(resends));
      }
      bool resolving = next_on_link < on_link.size() || !waiting.empty();
      if (now - last_read >= (resolving ? kTick : 10 * kTick)) {
        last_read = now;
        std::size_t listed = 0, unresolved = 0, failed = 0;
        for (const auto& e : netlink.ipv4_neighbours()) {
          ++listed;
          unresolved += e.resolving();
          failed += e.failed();
          auto i = index_of(e.address);
          if (!i) continue;
          state[*i] = e.state;
          ifindex[*i] = e.ifindex;
          if (confirmed_within(e, now - start_)) {
            alive_[*i] = true;
            tell(*i, true);
          }
        }
        // The on-link addresses that did not answer ARP in time: asked again, or given up.
        auto remove = [&](std::size_t i) {
          if (!may_remove || had_entry[i] || !(state[i] & (NUD_INCOMPLETE | NUD_FAILED)) || ifindex[i] <= 0) return false;
          int err = 0;
          if (netlink.remove_ipv4_neighbour(ifindex[i], first_ + static_cast<std::uint32_t>(i), &err)) {
            if (state[i] & NUD_INCOMPLETE) unresolved -= std::min<std::size_t>(unresolved, 1);
            state[i] = 0;
            return true;
          }
          if (err == EPERM || err == EACCES) may_remove = false;
          return false;
        };
        while (!waiting.empty() && waiting.top().deadline <= now) {
          auto w = waiting.top();
          waiting.pop();
          auto i = w.index;
          if (alive_[i]) continue;
          if (w.round == 1) {
            if (remove(i) || (may_remove && state[i] == 0)) {
              if (ping(i, 1)) waiting.push({now + kQuickWait, i, 2});
              else waiting.push({now + kTick, i, 1});
            } else {
              waiting.push({first_sent[i] + kArpWait, i, 0});
            }
            continue;
          }
          tell(i, false);
          remove(i);
        }
        // Next addresses, while the table stays below three quarters of its soft limit with ours
        // counted in. Failed entries are the first the kernel drops when it needs room, so they
        // do not count; a table that others filled still lets a few through.
        std::size_t held = netlink.ipv4_table_entries().value_or(listed);
        held -= std::min(held, failed);
        std::size_t room = held < ceiling ? ceiling - held : 0;
        if (unresolved < kLeastWindow) room = std::max(room, kLeastWindow - unresolved);
        for (; room > 0 && next_on_link < on_link.size(); --room) {
          auto i = on_link[next_on_link];
          if (!ping(i, 0)) break;
          ++next_on_link;
          first_sent[i] = now;
          waiting.push({now + (may_remove && !had_entry[i] ? kQuickWait : kArpWait), i, may_remove && !had_entry[i] ? 1 : 0});
        }
      }
      // Echo replies, until the next tick is due.
      tick.expires_after(kTick);
      if (!readable) {
        co_await tick.async_wait(asio::use_awaitable);
        continue;
      }
      co_await (readable->async_wait(asio::posix::descriptor_base::wait_read,
                                     asio::experimental::as_tuple(asio::use_awaitable)) ||
                tick.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
      while (auto from = echo->receive(std::chrono::milliseconds(0))) {
        if (auto i = index_of(*from)) {
          alive_[*i] = true;
          tell(*i, true);
        }
      }
    }
  }

  std::uint32_t first_;
  std::size_t count_;
  std::unique_ptr<std::atomic<bool>[]> alive_;
  std::vector<std::unique_ptr<Gate>> gates_;
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int no_route_ = 0;
};

asio::awaitable<HostOutcome> sweep_host(std::size_t index, std::uint32_t address, std::vector<std::uint16_t> ports,
                                        std::shared_ptr<AsyncLimiter> limiter, std::shared_ptr<LifeWatch> watch,
                                        std::shared_ptr<dns::Resolver> resolver) {
  HostOutcome out;
  out.address = address;
  asio::ip::address_v4 ip(address);
  bool probe = co_await watch->gate(index).async_receive(asio::use_awaitable);
  for (auto port : probe ? ports : std::vector<std::uint16_t>{}) {
    co_await limiter->async_acquire(asio::use_awaitable);
    struct Permit {
      AsyncLimiter& l;
      ~Permit() { l.release(); }
    } permit{*limiter};
    Answer a = co_await try_connect({ip, port});
    if (a == Answer::Accepted) out.open_ports.push_back(port);
    if (a != Answer::None) watch->mark_alive(index);
  }
  // Only a host that showed a sign of life is named: a reverse record alone proves nothing.
  if (resolver && watch->alive(index)) {
    auto b = ip.to_bytes();
    std::string qname = std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
                        std::to_string(b[0]) + ".in-addr.arpa.";
    auto res = co_await dns::async_lookup(*resolver, qname, dns::kPTR, kReverseTimeout, asio::use_awaitable);
    if (res.ok() && !res.records.empty()) {
      std::string name = res.records.front().value;
      while (!name.empty() && name.back() == '.') name.pop_back();
      out.name = name;
    }
  }
  co_return out;
}

}  // namespace

std::optional<Block> parse_block(const std::string& cidr, std::string* error) {
  std::string text = trim(cidr);
  auto slash = text.find('/');
  if (slash == std::string::npos) {
    *error = "CIDR must be in a.b.c.d/prefix form, e.g. 192.168.1.0/24";
    return std::nullopt;
  }
  std::string addr_raw = text.substr(0, slash), prefix_raw = text.substr(slash + 1);
  std::string addr_text = trim(addr_raw);
  in_addr a{};
  // inet_pton takes exactly the dotted quad of four decimal numbers.
  if (::inet_pton(AF_INET, addr_text.c_str(), &a) != 1) {
    *error = "Invalid IPv4 address: " + addr_raw;
    return std::nullopt;
  }
  std::string prefix_text = trim(prefix_raw);
  std::string_view digits = prefix_text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  std::uint64_t prefix = 0;
  bool good = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9') good = false;
    else if (prefix <= 0xFFFFFFFFull) prefix = prefix * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!good || prefix > 0xFFFFFFFFull) {
    *error = "Invalid prefix: " + prefix_raw;
    return std::nullopt;
  }
  if (prefix > 32) {
    *error = "Prefix must be between 0 and 32";
    return std::nullopt;
  }
  std::uint64_t count = prefix <= 30 ? (std::uint64_t{1} << (32 - prefix)) - 2 : prefix == 31 ? 2 : 1;
  if (count > kMaxHosts) {
    *error = "CIDR /" + std::to_string(prefix) + " expands to " + std::to_string(count) + " hosts (limit 1024). Use a /22 or smaller block.";
    return std::nullopt;
  }
  std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  std::uint32_t network = ntohl(a.s_addr) & mask;
  return Block{prefix <= 30 ? network + 1 : network, count};
}

VL_COMMAND_ASYNC(subnet_sweep) {
  std::string cidr = inv.text("cidr", TextUse::Host);
  std::vector<std::uint16_t> ports = inv.u16_list("ports");
  std::string err;
  auto block = parse_block(cidr, &err);
  if (!block) co_return fail(err);
  if (ports.empty()) ports = {22, 80, 443, 445, 3389};
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  if (ports.size() > kMaxPorts)
    co_return fail("Too many ports (" + std::to_string(ports.size()) + "). Limit a scan to 2048 ports.");
  if (ports.front() == 0) co_return fail("Ports must be 1\u2013" "65535: 0");  // sorted

  std::shared_ptr<dns::Resolver> resolver = dns::Resolver::from_system(&err);  // none: no names
  auto limiter = std::make_shared<AsyncLimiter>(kInFlight);
  auto io = inv.app().io();
  const auto n = static_cast<std::size_t>(block->count);
  auto watch = std::make_shared<LifeWatch>(io, block->first, n);
  auto watch_done = std::make_shared<LifeWatch::Gate>(io, 1);
  asio::co_spawn(asio::make_strand(io), watch->run(),
                 [watch, watch_done](std::exception_ptr) { watch_done->try_send(asio::error_code{}, true); });

  struct Results {
    std::vector<std::optional<HostOutcome>> outcomes;
    std::vector<std::string> failures;
  };
  auto results = std::make_shared<Results>();
  results->outcomes.resize(n);
  results->failures.resize(n);
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, std::size_t)>;
  auto done = std::make_shared<Channel>(io, n);
  for (std::size_t i = 0; i < n; ++i) {
    asio::co_spawn(asio::make_strand(io),
                   sweep_host(i, block->first + static_cast<std::uint32_t>(i), ports, limiter, watch, resolver),
                   [results, done, i](std::exception_ptr e, HostOutcome o) {
                     if (e) {
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                         results->failures[i] = ex.what();
                       } catch (...) {
                         results->failures[i] = "host task failed";
                       }
                     } else {
                       results->outcomes[i] = std::move(o);
                     }
                     done->try_send(asio::error_code{}, i);
                   });
  }
  for (std::size_t k = 0; k < n; ++k) co_await done->async_receive(asio::use_awaitable);
  watch->stop();
  co_await watch_done->async_receive(asio::use_awaitable);
  for (std::size_t i = 0; i < n; ++i)
    if (!results->outcomes[i]) co_return fail(results->failures[i]);

  if (int err = watch->no_route())
    co_return fail("No route to " + trim(cidr) + " (" + std::system_category().message(err) + ")");

  // A row needs a sign of life: an echo reply, a TCP answer or a neighbour entry confirmed
  // during the sweep. The MAC is the one the table holds for the address.
  std::vector<std::optional<NeighbourEntry>> entries(n);
  try {
    auto since = std::chrono::steady_clock::now() - watch->started();
    for (auto& e : RouteNetlink().ipv4_neighbours()) {
      if (e.address < block->first || e.address - block->first >= n) continue;
      auto& slot = entries[e.address - block->first];
      bool confirmed = confirmed_within(e, since);
      if (confirmed) watch->mark_alive(e.address - block->first);
      if (!e.mac.empty() && (e.state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT)) &&
          (!slot || confirmed))
        slot = std::move(e);
    }
  } catch (const std::exception&) {
    // No table: the rows have no MACs.
  }
  Json rows = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& o = results->outcomes[i];
    if (!watch->alive(i)) continue;
    rows.push_back(Json{{"ip", asio::ip::address_v4(o->address).to_string()},
                        {"hostname", o->name ? Json(*o->name) : Json(nullptr)},
                        {"mac", entries[i] ? Json(entries[i]->mac) : Json(nullptr)},
                        {"openPorts", o->open_ports}});
  }
  co_return ok(std::move(rows));
}

}  // namespace vl::sweep
