// The DNS resolver: built from the system's configuration or from one explicit name server on UDP
// port 53, with a 5-second time-out per request and 2 attempts. A lookup asks one name for one
// record type and yields the answer's records in presentation form, or an error text.
//
// Each resolver runs its own small event thread (c-ares underneath); lookups may be started from
// any thread. Dropping the resolver ends every pending lookup with an error.
//
//   std::string err;
//   auto r = vl::dns::Resolver::from_system(&err);          // or with_server(address, &err)
//   auto res = r->lookup("example.com", vl::dns::kMX);       // blocking
//   auto res = co_await vl::dns::async_lookup(*r, "example.com", vl::dns::kA,
//                                             std::chrono::milliseconds(800), asio::use_awaitable);
#pragma once

#include "dns/dns_message.hpp"

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vl::dns {

struct LookupResult {
  std::vector<Record> records;
  std::optional<std::string> error;  // set when the lookup failed (no records counts as a failure)
  bool ok() const { return !error; }
};

class Resolver {
 public:
  using Done = std::function<void(LookupResult)>;

  // From the system's configuration (resolv.conf: servers, search list, options). Nullptr with
  // *error when the configuration cannot be read or the resolver cannot be made.
  static std::shared_ptr<Resolver> from_system(std::string* error);
  // One name server, UDP port 53, no search domains.
  static std::shared_ptr<Resolver> with_server(const asio::ip::address& server, std::string* error);

  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Starts a lookup; `done` runs once, on the resolver's thread. With `limit`, the lookup gives
  // up with a time-out error once that much time has passed since the call.
  void lookup_async(std::string name, std::uint16_t type, std::optional<std::chrono::milliseconds> limit,
                    Done done);
  // The same, waiting for the answer.
  LookupResult lookup(const std::string& name, std::uint16_t type);

  struct Impl;

 private:
  explicit Resolver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Where the system configuration is read from: /etc/resolv.conf unless a test points it elsewhere.
void set_system_config_path(std::optional<std::filesystem::path> path);

// Awaitable form of lookup_async: completes on the handler's executor.
template <class Token>
auto async_lookup(Resolver& resolver, std::string name, std::uint16_t type,
                  std::optional<std::chrono::milliseconds> limit, Token&& token) {
  return asio::async_initiate<Token, void(LookupResult)>(
      [&resolver](auto handler, std::string name, std::uint16_t type, std::optional<std::chrono::milliseconds> limit) {
        auto ex = asio::get_associated_executor(handler);
        auto work = asio::make_work_guard(ex);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        resolver.lookup_async(std::move(name), type, limit,
                              [shared, ex, work](LookupResult res) mutable {
                                asio::post(ex, [shared, res = std::move(res)]() mutable {
                                  (*shared)(std::move(res));
                                });
                                work.reset();
                              });
      },
      token, std::move(name), type, limit);
}

}  // namespace vl::dns
