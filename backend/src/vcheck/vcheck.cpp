// Video-call readiness: TCP reachability of the conferencing services' endpoints, and the Wi-Fi
// signal with the path MTU towards the internet.
#include "health/link.hpp"
#include "health/settings.hpp"
#include "lib/command.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <deque>
#include <memory>

namespace vl {

namespace {

using namespace asio::experimental::awaitable_operators;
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
    e.host = r.req<std::string>("host");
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

asio::awaitable<Json> reachability_probe(Endpoint ep, std::shared_ptr<AsyncLimiter> limiter) {
  co_await limiter->acquire();
  auto ex = co_await asio::this_coro::executor;
  auto start = std::chrono::steady_clock::now();
  bool reachable = false;
  try {
    tcp::resolver resolver(ex);
    tcp::socket socket(ex);
    asio::steady_timer timer(ex, std::chrono::seconds(3));
    auto attempt = [&]() -> asio::awaitable<void> {
      auto results = co_await resolver.async_resolve(strip_brackets(ep.host), std::to_string(ep.port),
                                                     asio::use_awaitable);
      co_await asio::async_connect(socket, results, asio::use_awaitable);
    };
    auto which = co_await (attempt() || timer.async_wait(asio::use_awaitable));
    reachable = which.index() == 0;
  } catch (const std::exception&) {
    reachable = false;  // resolution failure, refusal, unreachable
  }
  double rtt = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  limiter->release();
  Json row = Json::object();
  row["id"] = ep.id;
  row["label"] = ep.label;
  row["host"] = ep.host;
  row["port"] = ep.port;
  row["proto"] = ep.proto;
  row["reachable"] = reachable;
  row["rttMs"] = reachable ? Json(rtt) : Json(nullptr);
  co_return row;
}

}  // namespace

VL_COMMAND_ASYNC(vc_reachability) {
  auto targets = inv.arg<std::vector<Endpoint>>("targets");
  if (targets.empty()) co_return ok(Json::array());
  if (targets.size() > kMaxTargets)
    co_return fail("Too many targets (" + std::to_string(targets.size()) + "). Limit to " +
                   std::to_string(kMaxTargets) + ".");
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
  // Collected in list order on the blocking pool, so the answer's order never depends on which
  // probe finished first.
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
  Outcome answer = co_await on_blocking_pool(inv.app(), std::move(collect));
  co_return answer;
}

VL_COMMAND_BLOCKING(vc_link_quality) {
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
