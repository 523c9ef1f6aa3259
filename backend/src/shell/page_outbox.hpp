// What the window hands to its page: events and the answers to calls, in the order they were
// queued. Events of a paced name (a running trace's rounds, several a second, which the page
// draws at most once a second) go together at most once an interval, all of them and in order;
// every other item takes those queued before it along at once, so that nothing overtakes them
// and nothing waits behind them. Any thread; the window's thread takes the batches.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl::shell {

struct PageItem {
  bool answer = false;
  std::string name;        // the event's name, or the call's id
  std::string text;        // the event's payload as JSON, or the answer as JSON text
  std::uint64_t page = 0;  // an answer: the page that made the call
  // An event: its long text fields, left out of `text`, to go beside the batch.
  std::vector<std::pair<std::string, std::string>> texts;
  // What the item adds to a batch.
  std::size_t size() const {
    std::size_t n = text.size();
    for (const auto& t : texts) n += t.second.size();
    return n;
  }
};

class PageOutbox {
 public:
  using Clock = std::chrono::steady_clock;

  // `budget`: the most text in one batch (at least one item goes); what is left goes at the
  // next turn. `interval`: how often paced events go at most.
  PageOutbox(std::size_t budget, Clock::duration interval, std::vector<std::string> paced);

  // Queues an item. Answers when the window's thread should take the next batch (a time not
  // after `now` means at once), or nothing when a turn for that time or earlier is on its way.
  std::optional<Clock::time_point> push(PageItem item, Clock::time_point now);

  struct Taken {
    std::deque<PageItem> batch;                // empty when nothing is due yet
    std::optional<Clock::time_point> next;     // when to come again, while something is queued
  };
  // What is due at `now`, in queue order. A turn that comes early (one asked for before a batch
  // took everything) finds nothing due and is told when to come again.
  Taken take(Clock::time_point now);

 private:
  bool paced(const PageItem& item) const;
  // When the queue is due: at once with any unpaced item in it, else an interval after the last
  // paced batch. The queue is not empty.
  Clock::time_point due() const;

  std::mutex mu_;
  const std::size_t budget_;
  const Clock::duration interval_;
  const std::vector<std::string> paced_names_;
  std::deque<PageItem> items_;
  std::size_t unpaced_ = 0;                       // unpaced items in `items_`
  std::optional<Clock::time_point> last_paced_;   // when the last batch with a paced event went
  std::optional<Clock::time_point> turn_;         // the earliest turn asked for and not yet taken
};

}  // namespace vl::shell
