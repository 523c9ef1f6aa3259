// The TFTP server: one task on the request port that hands every accepted request to a
// transfer task of its own.
#include "lib/command.hpp"
#include "platform/udp_bind.hpp"
#include "tftp/io.hpp"
#include "tftp/packet.hpp"
#include "tftp/tftp_state.hpp"
#include "tftp/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vl::tftp {

namespace {

using asio::ip::udp;

asio::awaitable<void> tftp_server_loop(App& app, Transfers& transfers, std::shared_ptr<udp::socket> sock, DirHandle dir,
                                       bool writable, StopReceiver stop) {
  cancel_on_stop(stop, sock);
  std::vector<std::uint8_t> buf(kReceiveBuffer);
  while (!stop.fired()) {
    udp::endpoint peer;
    auto [ec, n] = co_await receive_datagram(*sock, buf, &peer);
    if (stop.fired()) break;
    if (ec) continue;
    auto packet = parse_packet(std::span(buf).first(n));
    if (auto* rrq = std::get_if<Rrq>(&packet)) {
      transfers.start(app, dir, Direction::Read, rrq->filename, peer);
    } else if (auto* wrq = std::get_if<Wrq>(&packet); wrq && writable) {
      transfers.start(app, dir, Direction::Write, wrq->filename, peer);
    } else if (wrq) {
      send_error(peer, 2, "writes disabled");
      std::string e = "writes disabled on this server";
      emit_transfer(app, wrq->filename, "write", peer_text(peer), 0, "error", &e);
    } else {
      send_error(peer, 4, "illegal TFTP operation");
    }
  }
  asio::error_code ignored;
  sock->close(ignored);
}

struct ServedDir {
  DirHandle handle;
  std::string error;
};

// Checks the folder and opens it once; every name is later resolved beneath this descriptor.
ServedDir open_served_dir(const std::string& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0)
    return {nullptr, "Cannot access directory '" + dir + "': " + std::error_code(errno, std::system_category()).message()};
  if (!S_ISDIR(st.st_mode)) return {nullptr, "'" + dir + "' is not a directory"};
  char resolved[PATH_MAX];
  UniqueFd fd;
  if (::realpath(dir.c_str(), resolved)) fd.reset(::open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd)
    return {nullptr, "Cannot resolve directory '" + dir + "': " + std::error_code(errno, std::system_category()).message()};
  return {std::make_shared<const UniqueFd>(std::move(fd)), {}};
}

}  // namespace

VL_COMMAND_ASYNC(tftp_start) {
  auto& state = inv.state<TftpState>();
  auto dir = inv.text("dir", TextUse::Path);
  auto port = inv.u16("port");
  auto writable = inv.boolean("writable");
  App& app = inv.app();

  // Both file-system calls run on the blocking pool; they cannot throw.
  // Only a pointer is captured: g++ 12 destroys the captures of the function handed to the
  // blocking pool twice, which a string does not survive. `dir` outlives the wait.
  const std::string* dir_ptr = &dir;
  auto served = co_await on_blocking_pool(app, [dir_ptr] { return std::make_shared<ServedDir>(open_served_dir(*dir_ptr)); });
  if (!served->handle) co_return fail(served->error);

  auto started = state.start(app.io(), port, [&app, &state, dir = served->handle, writable](
                                                 std::shared_ptr<udp::socket> sock, StopReceiver stop) {
    return tftp_server_loop(app, state.transfers, std::move(sock), dir, writable, std::move(stop));
  });
  if (auto* err = std::get_if<std::string>(&started)) co_return fail(*err);
  co_return ok(std::get<std::uint16_t>(started));
}

VL_COMMAND_SYNC(tftp_stop) {
  inv.state<TftpState>().stop();
  return ok();
}

}  // namespace vl::tftp
