// A pane's view that takes in its output slowly, as a busy page does: the "terminal://data" events
// of one pane go into a queue, a thread of its own takes them out at its own pace (and stops
// altogether for a while when asked), and acknowledges every chunk with terminal_ack, as the
// page's emulator does once it has parsed a write. It keeps a SHA-256 of the bytes between two
// markers and the largest count of bytes received and not yet acknowledged.
#pragma once

#include "support/test_app.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vl::test {

class SlowView {
 public:
  struct Pace {
    std::chrono::microseconds per_chunk{200};  // time taken for each event's bytes
    std::size_t stall_after = 16u << 20;       // bytes taken in before the stall
    std::chrono::milliseconds stall{1500};     // how long the view then takes nothing
  };

  SlowView(TestApp& t, std::string pane, std::string begin, std::string end, Pace pace)
      : t_(t), pane_(std::move(pane)), begin_(std::move(begin)), end_(std::move(end)), pace_(pace) {
    digest_ = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr);
    // The tap stays installed for the life of the application (a session may still emit after
    // this view is gone): it holds only the shared inbox, which stops taking once closed.
    t_.sink().set_tap([inbox = inbox_, pane = pane_](std::string_view name, const Json& p) {
      if (name != "terminal://data" || !p.is_object() || p.value("paneId", "") != pane) return false;
      std::string bytes = decode(p["data"].get<std::string>());
      std::lock_guard lock(inbox->mu);
      if (inbox->closed) return true;
      inbox->received += bytes.size();
      inbox->peak = std::max(inbox->peak, inbox->received - inbox->acknowledged);
      inbox->queue.push_back(std::move(bytes));
      inbox->cv.notify_all();
      return true;
    });
    consumer_ = std::thread([this] { consume(); });
  }
  ~SlowView() {
    {
      std::lock_guard lock(mu_);
      inbox_->closed = true;
    }
    cv_.notify_all();
    consumer_.join();
    EVP_MD_CTX_free(digest_);
  }

  // Waits until the end marker has been taken in.
  bool wait_finished(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return finished_.load(); });
  }
  // The SHA-256 (hex) of the bytes between the markers, once finished.
  std::string sha256() {
    std::lock_guard lock(mu_);
    return hex_;
  }
  std::size_t between() {
    std::lock_guard lock(mu_);
    return counted_;
  }
  std::size_t peak_unacknowledged() {
    std::lock_guard lock(mu_);
    return inbox_->peak;
  }
  bool stalled_once() {
    std::lock_guard lock(mu_);
    return stalled_;
  }
  // The bytes received by the view so far.
  std::size_t received() {
    std::lock_guard lock(mu_);
    return inbox_->received;
  }

  static std::string decode(const std::string& b64) {
    std::string raw(b64.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    std::size_t pad = (!b64.empty() && b64.back() == '=') + (b64.size() > 1 && b64[b64.size() - 2] == '=');
    raw.resize(n > 0 ? static_cast<std::size_t>(n) - pad : 0);
    return raw;
  }
  static std::string hex(const unsigned char* d, unsigned n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += {digits[d[i] >> 4], digits[d[i] & 15]};
    return out;
  }

 private:
  void consume() {
    std::size_t taken = 0;
    for (;;) {
      std::string chunk;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return inbox_->closed || !inbox_->queue.empty(); });
        if (inbox_->closed) return;
        chunk = std::move(inbox_->queue.front());
        inbox_->queue.pop_front();
      }
      if (!stalled_ && taken >= pace_.stall_after) {
        std::this_thread::sleep_for(pace_.stall);
        std::lock_guard lock(mu_);
        stalled_ = true;
      }
      std::this_thread::sleep_for(pace_.per_chunk);
      take(chunk);
      taken += chunk.size();
      t_.call("terminal_ack", {{"paneId", pane_}, {"bytes", chunk.size()}});
      std::lock_guard lock(mu_);
      inbox_->acknowledged += chunk.size();
      cv_.notify_all();
    }
  }

  // Feeds the digest with what lies between the markers.
  void take(const std::string& chunk) {
    if (finished_) return;
    window_ += chunk;
    if (!begun_) {
      auto at = window_.find(begin_);
      if (at == std::string::npos) {
        if (window_.size() > begin_.size()) window_.erase(0, window_.size() - begin_.size());
        return;
      }
      begun_ = true;
      window_.erase(0, at + begin_.size());
    }
    std::size_t upto = window_.find(end_);
    std::size_t use = upto != std::string::npos ? upto : window_.size() - std::min(window_.size(), end_.size());
    EVP_DigestUpdate(digest_, window_.data(), use);
    std::lock_guard lock(mu_);
    counted_ += use;
    window_.erase(0, use);
    if (upto != std::string::npos) {
      unsigned char d[EVP_MAX_MD_SIZE];
      unsigned n = 0;
      EVP_DigestFinal_ex(digest_, d, &n);
      hex_ = hex(d, n);
      finished_ = true;
    }
  }

  struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queue;
    std::size_t received = 0, acknowledged = 0, peak = 0;
    bool closed = false;
  };

  TestApp& t_;
  std::string pane_, begin_, end_;
  Pace pace_;
  EVP_MD_CTX* digest_ = nullptr;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::mutex& mu_ = inbox_->mu;
  std::condition_variable& cv_ = inbox_->cv;
  std::size_t counted_ = 0;
  bool stalled_ = false;
  // The consumer's own.
  std::string window_;
  bool begun_ = false;
  std::atomic<bool> finished_{false};
  std::string hex_;
  std::thread consumer_;
};

// The SHA-256 (hex) of a text.
inline std::string sha256_hex(std::string_view text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
  return SlowView::hex(d, n);
}

}  // namespace vl::test
