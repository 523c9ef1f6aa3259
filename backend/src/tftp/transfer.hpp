// One read or write transfer, on a UDP socket of its own connected to the client.
#pragma once

#include "lib/app.hpp"
#include "platform/unique_fd.hpp"

#include <asio.hpp>

#include <memory>
#include <string>

namespace vl::tftp {

using DirHandle = std::shared_ptr<const UniqueFd>;  // the served directory, opened once

asio::awaitable<void> handle_read_request(App& app, DirHandle dir, std::string filename, asio::ip::udp::endpoint client);
asio::awaitable<void> handle_write_request(App& app, DirHandle dir, std::string filename, asio::ip::udp::endpoint client);

}  // namespace vl::tftp
