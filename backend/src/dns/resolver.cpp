#include "dns/resolver.hpp"

#include <ares.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace vl::dns {
namespace {

constexpr int kTimeoutMs = 5000;
constexpr int kAttempts = 2;

std::mutex g_config_mu;
std::optional<std::filesystem::path> g_config_path;

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

std::string ares_text(int status) {
  switch (status) {
    case ARES_ENODATA:
      return "No records of that type";
    case ARES_ENOTFOUND:
      return "Domain name not found";
    case ARES_ETIMEOUT:
      return "DNS request timed out";
    case ARES_ECONNREFUSED:
      return "Could not contact the DNS server";
    case ARES_ESERVFAIL:
      return "The DNS server answered: it failed the query (SERVFAIL)";
    case ARES_EREFUSED:
      return "The DNS server answered: it refused the query (REFUSED)";
    case ARES_ENOTIMP:
      return "The DNS server answered: it does not implement the query (NOTIMP)";
    case ARES_EFORMERR:
      return "The DNS server answered: it could not read the query (FORMERR)";
    default:
      return ares_strerror(status);
  }
}

}  // namespace

struct Resolver::Impl {
  struct Request {
    std::string name;
    std::uint16_t type;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    Done done;
    int attempt = 0;
  };
  // Handed to c-ares as the callback argument; owned by the callback.
  struct Tag {
    Impl* self;
    std::uint64_t id;
  };

  ares_channel channel = nullptr;
  bool search = false;  // apply the search list (system configuration only)
  int wake_fd = -1;
  std::thread thread;
  std::mutex mu;
  std::deque<std::pair<std::uint64_t, Request>> incoming;
  bool stopping = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Request> pending;  // loop thread only

  ~Impl() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    wake();
    if (thread.joinable()) thread.join();
    if (channel) ares_destroy(channel);  // ends whatever is left with ARES_EDESTRUCTION
    for (auto& [id, req] : pending) req.done(LookupResult{{}, "DNS resolver shut down"});
    for (auto& [id, req] : incoming) req.done(LookupResult{{}, "DNS resolver shut down"});
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  void start_query(std::uint64_t id, Request& req) {
    auto* tag = new Tag{this, id};
    if (search)
      ares_search(channel, req.name.c_str(), 1 /* class IN */, req.type, &Impl::on_answer, tag);
    else
      ares_query(channel, req.name.c_str(), 1 /* class IN */, req.type, &Impl::on_answer, tag);
  }

  static void on_answer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    std::unique_ptr<Tag> tag(static_cast<Tag*>(arg));
    Impl* self = tag->self;
    auto it = self->pending.find(tag->id);
    if (it == self->pending.end()) return;  // already given up on
    if (status == ARES_EDESTRUCTION) return;  // the destructor answers these
    Request& req = it->second;
    if (status == ARES_ETIMEOUT && ++req.attempt < kAttempts) {
      self->start_query(tag->id, req);
      return;
    }
    LookupResult res;
    if (status != ARES_SUCCESS) {
      res.error = ares_text(status);
    } else {
      std::string err;
      auto recs = decode_answers(std::span<const std::uint8_t>(abuf, static_cast<std::size_t>(alen)), &err);
      if (!recs)
        res.error = err;
      else if (recs->empty())
        res.error = ares_text(ARES_ENODATA);
      else
        res.records = std::move(*recs);
    }
    auto done = std::move(req.done);
    self->pending.erase(it);
    done(std::move(res));
  }

  void run() {
    for (;;) {
      std::deque<std::pair<std::uint64_t, Request>> fresh;
      {
        std::lock_guard lock(mu);
        if (stopping) return;
        fresh.swap(incoming);
      }
      for (auto& [id, req] : fresh) {
        auto [it, _] = pending.emplace(id, std::move(req));
        start_query(id, it->second);
      }

      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      int mask = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
      std::vector<pollfd> fds;
      fds.push_back({wake_fd, POLLIN, 0});
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short ev = 0;
        if (ARES_GETSOCK_READABLE(mask, i)) ev |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(mask, i)) ev |= POLLOUT;
        if (ev) fds.push_back({socks[i], ev, 0});
      }
      timeval max_tv{1, 0}, tv{};
      timeval* t = ares_timeout(channel, &max_tv, &tv);
      long wait_ms = t->tv_sec * 1000 + t->tv_usec / 1000;
      auto now = std::chrono::steady_clock::now();
      for (auto& [id, req] : pending)
        if (req.deadline) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*req.deadline - now).count();
          wait_ms = std::min<long>(wait_ms, std::max<long>(left, 0));
        }
      ::poll(fds.data(), fds.size(), static_cast<int>(wait_ms) + 1);

      if (fds[0].revents & POLLIN) {
        std::uint64_t v;
        [[maybe_unused]] auto n = ::read(wake_fd, &v, sizeof v);
      }
      bool any = false;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        any = true;
        ares_socket_t r = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
        ares_socket_t w = (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
        ares_process_fd(channel, r, w);
      }
      if (!any) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs

      now = std::chrono::steady_clock::now();
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.deadline && *it->second.deadline <= now) {
          auto done = std::move(it->second.done);
          it = pending.erase(it);
          done(LookupResult{{}, "DNS request timed out"});
        } else {
          ++it;
        }
      }
    }
  }
};

namespace {

std::unique_ptr<Resolver::Impl> make_impl(bool system, const asio::ip::address* server, std::string* error) {
  init_library();
  auto impl = std::make_unique<Resolver::Impl>();
  ares_options opts{};
  int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  opts.timeout = kTimeoutMs;
  opts.tries = 1;  // the second attempt is ours, so every attempt gets the same 5 seconds
  std::string conf;
  if (system) {
    std::lock_guard lock(g_config_mu);
    if (g_config_path) {
      conf = g_config_path->string();
      opts.resolvconf_path = conf.data();
      mask |= ARES_OPT_RESOLVCONF;
    }
  } else {
    mask |= ARES_OPT_DOMAINS;
    opts.domains = nullptr;
    opts.ndomains = 0;
  }
  // c-ares takes an answer of SERVFAIL, REFUSED or NOTIMP as a server to skip, and once none is
  // left reports that it could not contact one. Where there is only one server to ask, its answer
  // is the answer, code and all; where the system names several, the next is asked as the
  // system's own resolver would.
  auto init = [&](bool answer_is_final) {
    if (answer_is_final) {
      opts.flags = ARES_FLAG_NOCHECKRESP;
      mask |= ARES_OPT_FLAGS;
    }
    return ares_init_options(&impl->channel, &opts, mask);
  };
  int rc = init(server != nullptr);
  if (rc == ARES_SUCCESS && server == nullptr) {
    ares_addr_node* servers = nullptr;
    if (ares_get_servers(impl->channel, &servers) == ARES_SUCCESS && servers && !servers->next) {
      ares_destroy(impl->channel);
      rc = init(true);
    }
    if (servers) ares_free_data(servers);
  }
  if (rc != ARES_SUCCESS) {
    impl->channel = nullptr;
    if (error) *error = std::string("Could not set up the DNS resolver: ") + ares_strerror(rc);
    return nullptr;
  }
  if (server) {
    ares_addr_port_node node{};
    if (server->is_v4()) {
      node.family = AF_INET;
      auto b = server->to_v4().to_bytes();
      std::memcpy(&node.addr.addr4, b.data(), 4);
    } else {
      node.family = AF_INET6;
      auto b = server->to_v6().to_bytes();
      std::memcpy(&node.addr.addr6, b.data(), 16);
    }
    node.udp_port = 53;
    node.tcp_port = 53;
    rc = ares_set_servers_ports(impl->channel, &node);
    if (rc != ARES_SUCCESS) {
      if (error) *error = std::string("Could not set up the DNS resolver: ") + ares_strerror(rc);
      return nullptr;
    }
  } else {
    // c-ares falls back to a local server when the configuration names none; treat that as an
    // unreadable configuration only when the file is missing altogether.
    std::filesystem::path p = conf.empty() ? "/etc/resolv.conf" : conf;
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) {
      if (error) *error = "Could not read the system DNS configuration (" + p.string() + ")";
      return nullptr;
    }
  }
  impl->search = system;
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) {
    if (error) *error = std::string("Could not set up the DNS resolver: ") + std::strerror(errno);
    return nullptr;
  }
  impl->thread = std::thread([p = impl.get()] { p->run(); });
  return impl;
}

}  // namespace

Resolver::Resolver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Resolver::~Resolver() = default;

std::shared_ptr<Resolver> Resolver::from_system(std::string* error) {
  auto impl = make_impl(true, nullptr, error);
  if (!impl) return nullptr;
  return std::shared_ptr<Resolver>(new Resolver(std::move(impl)));
}

std::shared_ptr<Resolver> Resolver::with_server(const asio::ip::address& server, std::string* error) {
  auto impl = make_impl(false, &server, error);
  if (!impl) return nullptr;
  return std::shared_ptr<Resolver>(new Resolver(std::move(impl)));
}

void Resolver::lookup_async(std::string name, std::uint16_t type, std::optional<std::chrono::milliseconds> limit,
                            Done done) {
  Impl::Request req{std::move(name), type, std::nullopt, std::move(done)};
  if (limit) req.deadline = std::chrono::steady_clock::now() + *limit;
  {
    std::lock_guard lock(impl_->mu);
    impl_->incoming.emplace_back(impl_->next_id++, std::move(req));
  }
  impl_->wake();
}

LookupResult Resolver::lookup(const std::string& name, std::uint16_t type) {
  std::promise<LookupResult> p;
  auto f = p.get_future();
  lookup_async(name, type, std::nullopt, [&p](LookupResult r) { p.set_value(std::move(r)); });
  return f.get();
}

void set_system_config_path(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(g_config_mu);
  g_config_path = std::move(path);
}

}  // namespace vl::dns
