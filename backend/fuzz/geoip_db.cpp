// GeoIP database files (MaxMind DB), opened as the lookup opens a user's file, then asked for a
// few addresses of both families.
#include "geoip/mmdb_reader.hpp"
#include "support.hpp"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

// libmaxminddb 1.7.1 loses some memory on each file whose metadata it cannot read: the library's,
// not ours (the lookup never retries such a file in a loop).
extern "C" const char* __lsan_default_suppressions() { return "leak:libmaxminddb.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("fuzz-mmdb", MFD_CLOEXEC);
  if (fd < 0) vl::fuzz::broken("memfd_create");
  std::size_t done = 0;
  while (done < size) {
    auto n = ::write(fd, data + done, size - done);
    if (n <= 0) vl::fuzz::broken("write to the memfd");
    done += static_cast<std::size_t>(n);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::string error;
  auto reader = vl::geoip::MmdbReader::open(path, &error);
  ::close(fd);
  if (!reader) {
    vl::fuzz::expect(!error.empty(), "a refused database says why");
    return 0;
  }
  for (const char* text : {"81.2.69.160", "8.8.8.8", "0.0.0.0", "255.255.255.255", "2001:db8::1", "::1", "::ffff:1.2.3.4"}) {
    sockaddr_storage ss{};
    if (::inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
      ss.ss_family = AF_INET;
    } else {
      ::inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr);
      ss.ss_family = AF_INET6;
    }
    std::string lookup_error;
    (void)reader->lookup(reinterpret_cast<const sockaddr*>(&ss), &lookup_error);
  }
  return 0;
}
