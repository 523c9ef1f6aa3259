#include "sweep/sweep.hpp"

#include "dns/resolver.hpp"
#include "lib/command.hpp"
#include "lib/text.hpp"
#include "platform/neighbours.hpp"

#include <arpa/inet.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <algorithm>
#include <deque>
#include <mutex>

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

asio::awaitable<bool> try_connect(asio::ip::tcp::endpoint ep) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket sock(ex);
  asio::steady_timer timer(ex, kConnectTimeout);
  auto result = co_await (sock.async_connect(ep, asio::experimental::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  co_return result.index() == 0 && !std::get<0>(std::get<0>(result));
}

asio::awaitable<HostOutcome> sweep_host(std::uint32_t address, std::vector<std::uint16_t> ports,
                                        std::shared_ptr<AsyncLimiter> limiter,
                                        std::shared_ptr<dns::Resolver> resolver) {
  HostOutcome out;
  out.address = address;
  asio::ip::address_v4 ip(address);
  for (auto port : ports) {
    co_await limiter->async_acquire(asio::use_awaitable);
    struct Permit {
      AsyncLimiter& l;
      ~Permit() { l.release(); }
    } permit{*limiter};
    if (co_await try_connect({ip, port})) out.open_ports.push_back(port);
  }
  if (resolver) {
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

  std::shared_ptr<dns::Resolver> resolver = dns::Resolver::from_system(&err);  // none: no names
  auto limiter = std::make_shared<AsyncLimiter>(kInFlight);
  auto io = inv.app().io();
  const auto n = static_cast<std::size_t>(block->count);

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
                   sweep_host(block->first + static_cast<std::uint32_t>(i), ports, limiter, resolver),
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
  for (std::size_t i = 0; i < n; ++i)
    if (!results->outcomes[i]) co_return fail(results->failures[i]);

  auto neighbours = read_ipv4_neighbours();
  Json rows = Json::array();
  for (const auto& o : results->outcomes) {
    auto mac = neighbours.find(o->address);
    if (o->open_ports.empty() && !o->name && mac == neighbours.end()) continue;
    rows.push_back(Json{{"ip", asio::ip::address_v4(o->address).to_string()},
                        {"hostname", o->name ? Json(*o->name) : Json(nullptr)},
                        {"mac", mac != neighbours.end() ? Json(mac->second) : Json(nullptr)},
                        {"openPorts", o->open_ports}});
  }
  co_return ok(std::move(rows));
}

}  // namespace vl::sweep
