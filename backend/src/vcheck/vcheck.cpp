// Video-call readiness: TCP reachability of the conferencing services' endpoints, and the Wi-Fi
// signal with the path MTU towards the internet.
#include "health/link.hpp"
#include "health/settings.hpp"
#include "lib/command.hpp"

#include <chrono>
#include <deque>
#include <memory>

namespace vl {

namespace {

using asio::ip::tcp;

struct Endpoint {
  static constexpr const char* kTypeName = "Endpoint";
  std::string id, label, host;
  std::uint16_t port = 0;
  std::string proto;
  static Endpoint from_json(RecordReader& r) {
    Endpoint e;
    e.id = r.req<std::string>("id");
    e.label = r.req<std::string>("label");
    e.host = r.req<std::string>("host", TextUse::Host);
    e.port = r.req<std::uint16_t>("port");
    e.proto = r.req<std::string>("proto");
    return e;
  }
};

constexpr std::size_t kMaxTargets = 64;
constexpr int kMaxInFlight = 32;

// Permits for at most N probes in their connection phase. All users run on one strand, so the
// counter and the queue need no lock; a waiter parks on a timer that release() fires.
class AsyncLimiter {
 public:
  explicit AsyncLimiter(int permits) : permits_(permits) {}
  asio::awaitable<void> acquire() {
    if (permits_ > 0) {
      --permits_;
      co_return;
    }
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    waiters_.push_back(timer);
    asio::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  void release() {
    if (waiters_.empty()) {
      ++permits_;
      return;
    }
    auto next = waiters_.front();
    waiters_.pop_front();
    next->cancel();  // hands this permit over
  }

 private:
  int permits_;
  std::deque<std::shared_ptr<asio::steady_timer>> waiters_;
};

std::string strip_brackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

constexpr auto kAttemptLimit = std::chrono::seconds(3);
using Clock = std::chrono::steady_clock;

// One connection attempt, shared by the probe, its time limit and the attempt's own coroutine.
// Whichever ends first decides; a refusal ends it at once, and the probe never waits for a
// resolution that outlasts the limit (the resolver cannot be interrupted, so the attempt's
// coroutine finishes on its own later and finds the outcome already taken).
struct Attempt {
  explicit Attempt(const asio::any_io_executor& ex)
      : resolver(ex), socket(ex), limit(ex), decided(ex, asio::steady_timer::time_point::max()) {}
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer limit;
  asio::steady_timer decided;  // cancelled once the outcome is known
  std::optional<bool> reachable;
  Clock::time_point start, end;

  void finish(bool ok) {
    if (reachable) return;
    reachable = ok;
    end = Clock::now();
    asio::error_code ec;
    limit.cancel();
    resolver.cancel();
    socket.close(ec);  // also stops a connect that is still trying further addresses
    decided.cancel();
  }
};

asio::awaitable<void> run_attempt(std::shared_ptr<Attempt> a, std::string host, std::uint16_t port) {
  try {
    asio::error_code literal;
    auto address = asio::ip::make_address(host, literal);
    if (!literal) {
      co_await a->socket.async_connect(tcp::endpoint(address, port), asio::use_awaitable);
    } else {
      auto results = co_await a->resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
      if (a->reachable) co_return;  // the limit passed during the resolution
      co_await asio::async_connect(a->socket, results, asio::use_awaitable);
    }
    a->finish(true);
  } catch (const std::exception&) {
    a->finish(false);  // resolution failure, refusal, unreachable, or closed at the limit
  }
}

asio::awaitable<Json> reachability_probe(Endpoint ep, std::shared_ptr<AsyncLimiter> limiter) {
  co_await limiter->acquire();
  struct Permit {
    AsyncLimiter& l;
    ~Permit() { l.release(); }
  } permit{*limiter};
  auto ex = co_await asio::this_coro::executor;
  auto attempt = std::make_shared<Attempt>(ex);
  attempt->start = Clock::now();
  attempt->limit.expires_after(kAttemptLimit);
  attempt->limit.async_wait([attempt](const asio::error_code& ec) {
    if (!ec) attempt->finish(false);
  });
  auto task = run_attempt(attempt, strip_brackets(ep.host), ep.port);
  asio::co_spawn(ex, std::move(task), asio::detached);
  if (!attempt->reachable) {
    asio::error_code ec;
    co_await attempt->decided.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  bool reachable = attempt->reachable.value_or(false);
  Json row = Json::object();
  row["id"] = ep.id;
  row["label"] = ep.label;
  row["host"] = ep.host;
  row["port"] = ep.port;
  row["proto"] = ep.proto;
  row["reachable"] = reachable;
  row["rttMs"] = reachable ? Json(std::chrono::duration<double, std::milli>(attempt->end - attempt->start).count())
                           : Json(nullptr);
  co_return row;
}

}  // namespace

VL_COMMAND_ASYNC(vc_reachability) {
  auto targets = inv.arg<std::vector<Endpoint>>("targets");
  if (targets.empty()) co_return ok(Json::array());
  if (targets.size() > kMaxTargets)
    co_return fail("Too many targets (" + std::to_string(targets.size()) + "). Limit to " +
                   std::to_string(kMaxTargets) + ".");
  for (const auto& ep : targets)
    if (ep.port == 0) co_return fail("Port must be 1\u2013" "65535: 0");
  // Every probe runs on one strand: the limiter is shared without a lock, the sockets still
  // overlap.
  auto strand = asio::make_strand(inv.app().io());
  auto limiter = std::make_shared<AsyncLimiter>(kMaxInFlight);
  std::vector<std::shared_ptr<std::promise<Json>>> rows;
  std::vector<std::future<Json>> futures;
  for (auto& ep : targets) {
    auto p = std::make_shared<std::promise<Json>>();
    futures.push_back(p->get_future());
    asio::co_spawn(strand, reachability_probe(ep, limiter), [p](std::exception_ptr e, Json row) {
      if (e)
        p->set_exception(e);
      else
        p->set_value(std::move(row));
    });
  }
  // Collected in list order on a thread of the call's own (a silent endpoint holds each wait for
  // its whole time-out), so the answer's order never depends on which probe finished first.
  auto collect = [futures = std::move(futures)]() mutable -> Outcome {
    Json out = Json::array();
    for (std::size_t i = 0; i < futures.size(); ++i) {
      try {
        out.push_back(futures[i].get());
      } catch (const std::exception& e) {
        return fail("Reachability probe " + std::to_string(i + 1) + " failed: " + e.what());
      }
    }
    return ok(out);
  };
  Outcome answer = co_await on_own_thread(inv.app(), std::move(collect));
  co_return answer;
}

VL_COMMAND_WAITS(vc_link_quality) {
  WifiInfo w;
  std::optional<std::uint32_t> pmtu;
  try {
    w = wifi_link_info();
    pmtu = probe_path_mtu(health_settings().link_quality_target);
  } catch (const std::exception& e) {
    return fail(std::string("Link quality check failed: ") + e.what());
  }
  Json r = Json::object();
  r["wifiSsid"] = w.ssid ? Json(*w.ssid) : Json(nullptr);
  r["wifiRssi"] = w.rssi ? Json(*w.rssi) : Json(nullptr);
  r["wifiSignalPct"] = w.signal_pct ? Json(static_cast<unsigned>(*w.signal_pct)) : Json(nullptr);
  r["wifiRssiEstimated"] = w.signal_pct.has_value();
  r["wifiChannel"] = w.channel ? Json(*w.channel) : Json(nullptr);
  r["pmtu"] = pmtu ? Json(*pmtu) : Json(nullptr);
  return ok(r);
}

}  // namespace vl
