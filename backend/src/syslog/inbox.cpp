#include "syslog/inbox.hpp"

#include "syslog/parse.hpp"

namespace vl {

bool SyslogInbox::put(DatagramRun run) {
  std::lock_guard lock(mu_);
  bytes_ += run.bytes.size();
  kept_ += run.size();
  received_ += run.size();
  in_frame_ += run.size();
  runs_.push_back(std::move(run));
  // The oldest run goes once the newer ones alone fill an event.
  while (kept_ - runs_.front().size() >= kSyslogBatchLimit) {
    kept_ -= runs_.front().size();
    bytes_ -= runs_.front().bytes.size();
    runs_.pop_front();
  }
  return !std::exchange(frame_due_, true);
}

InboxFrame SyslogInbox::take() {
  std::lock_guard lock(mu_);
  frame_due_ = false;
  bytes_ = 0;
  kept_ = 0;
  InboxFrame frame{{std::make_move_iterator(runs_.begin()), std::make_move_iterator(runs_.end())},
                   std::exchange(in_frame_, 0)};
  runs_.clear();
  return frame;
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
  // Only the newest `limit` go out, so only they are parsed: a flood's older datagrams are
  // passed over by count, whole runs at a time.
  std::size_t skip = total > limit ? total - limit : 0;
  Json out = Json::array();
  for (const auto& r : runs) {
    if (skip >= r.size()) {
      skip -= r.size();
      continue;
    }
    for (std::size_t i = skip; i < r.size(); ++i) out.push_back(parse_syslog(r.at(i)));
    skip = 0;
  }
  return out;
}

}  // namespace vl
