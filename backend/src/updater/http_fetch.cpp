#include "updater/http_fetch.hpp"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>

namespace vl::updater_detail {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  std::string* body = nullptr;
  std::uint64_t max_bytes = 0;
  const FetchHooks* hooks = nullptr;
  bool started = false;
  bool too_large = false;
  long bad_status = 0;
  std::exception_ptr hook_error;

  void start(std::optional<std::uint64_t> length) {
    if (started) return;
    started = true;
    if (hooks->on_start) hooks->on_start(length);
  }
};

std::optional<std::uint64_t> announced_length(CURL* curl) {
  curl_off_t len = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
    return static_cast<std::uint64_t>(len);
  return std::nullopt;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  try {
    if (!t->started) {
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200 || status > 299) {
        t->bad_status = status;
        return 0;
      }
      auto length = announced_length(t->curl);
      if (length && *length > t->max_bytes) {
        t->too_large = true;
        return 0;
      }
      t->start(length);
    }
    if (t->body->size() + n > t->max_bytes) {
      t->too_large = true;
      return 0;
    }
    t->body->append(data, n);
    if (t->hooks->on_chunk) t->hooks->on_chunk(n);
  } catch (...) {
    t->hook_error = std::current_exception();
    return 0;
  }
  return n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

long ms(std::chrono::seconds s) { return static_cast<long>(s.count() * 1000); }

}  // namespace

std::optional<std::string> https_get(const std::string& url, const std::filesystem::path& ca_file,
                                     const FetchLimits& limits, const std::string& accept, std::string* body,
                                     const FetchHooks& hooks) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  body->clear();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return "cannot start an HTTP client";
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.curl = curl.get();
  t.body = body;
  t.max_bytes = limits.max_bytes;
  t.hooks = &hooks;

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms(limits.connect_timeout));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms(limits.total_timeout));
  if (limits.low_speed_bytes > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  }
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Vorlinde/" VORLINDE_VERSION);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  if (t.hook_error) std::rethrow_exception(t.hook_error);
  if (t.bad_status) {
    body->clear();
    return "the server answered HTTP " + std::to_string(t.bad_status);
  }
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    body->clear();
    return "larger than " + std::to_string(limits.max_bytes) + " bytes";
  }
  if (rc != CURLE_OK) {
    body->clear();
    return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    body->clear();
    return "the server answered HTTP " + std::to_string(status);
  }
  t.start(announced_length(c));
  return std::nullopt;
}

}  // namespace vl::updater_detail
