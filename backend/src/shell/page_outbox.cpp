#include "shell/page_outbox.hpp"

#include <algorithm>

namespace vl::shell {

PageOutbox::PageOutbox(std::size_t budget, Clock::duration interval, std::vector<std::string> paced)
    : budget_(budget), interval_(interval), paced_names_(std::move(paced)) {}

bool PageOutbox::paced(const PageItem& item) const {
  return !item.answer && std::find(paced_names_.begin(), paced_names_.end(), item.name) != paced_names_.end();
}

PageOutbox::Clock::time_point PageOutbox::due() const {
  if (unpaced_ > 0 || !last_paced_) return Clock::time_point::min();
  return *last_paced_ + interval_;
}

std::optional<PageOutbox::Clock::time_point> PageOutbox::push(PageItem item, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!paced(item)) ++unpaced_;
  items_.push_back(std::move(item));
  auto at = std::max(due(), now);
  if (turn_ && *turn_ <= at) return std::nullopt;
  turn_ = at;
  return at;
}

PageOutbox::Taken PageOutbox::take(Clock::time_point now) {
  std::lock_guard lock(mu_);
  Taken out;
  turn_.reset();
  if (items_.empty()) return out;
  if (due() > now) {
    out.next = turn_ = due();
    return out;
  }
  std::size_t bytes = 0;
  bool carried_paced = false;
  while (!items_.empty() && (out.batch.empty() || bytes + items_.front().size() <= budget_)) {
    bytes += items_.front().size();
    if (paced(items_.front()))
      carried_paced = true;
    else
      --unpaced_;
    out.batch.push_back(std::move(items_.front()));
    items_.pop_front();
  }
  if (carried_paced) last_paced_ = now;
  // Whatever is left goes at the next turn (at once if it is due), so that the window stays
  // responsive under a flood.
  if (!items_.empty()) out.next = turn_ = std::max(due(), now);
  return out;
}

}  // namespace vl::shell
