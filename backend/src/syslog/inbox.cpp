#include "syslog/inbox.hpp"

#include "syslog/parse.hpp"

namespace vl {

bool SyslogInbox::put(DatagramRun run) {
  std::lock_guard lock(mu_);
  bytes_ += run.bytes.size();
  received_ += run.size();
  runs_.push_back(std::move(run));
  return !std::exchange(frame_due_, true);
}

std::vector<DatagramRun> SyslogInbox::take() {
  std::lock_guard lock(mu_);
  frame_due_ = false;
  bytes_ = 0;
  return std::exchange(runs_, {});
}

std::uint64_t SyslogInbox::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::size_t SyslogInbox::pending_bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

Json parse_frame(const std::vector<DatagramRun>& runs, std::size_t limit) {
  std::size_t total = 0;
  for (const auto& r : runs) total += r.size();
  std::size_t skip = total > limit ? total - limit : 0;
  Json out = Json::array();
  for (const auto& r : runs)
    for (std::size_t i = 0; i < r.size(); ++i) {
      // Every datagram is parsed, even one the event leaves out for a newer one.
      Json msg = parse_syslog(r.at(i));
      if (skip) {
        --skip;
        continue;
      }
      out.push_back(std::move(msg));
    }
  return out;
}

}  // namespace vl
