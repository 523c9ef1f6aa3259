// The host-key store file as found in the data folder: whatever it holds, a check gives a verdict
// and leaves a store that the next check reads.
#include "support.hpp"
#include "terminal/host_keys.hpp"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  fs::path dir = vl::fuzz::scratch_folder() / "known-hosts";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  fs::path store = dir / "known_hosts.json";
  std::ofstream(store, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const std::string fp = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
  auto first = vl::check_host_key("host.example:22", fp, store);
  auto second = vl::check_host_key("host.example:22", fp, store);
  if (first.verdict == vl::HostKeyVerdict::New || first.verdict == vl::HostKeyVerdict::StoreReset)
    vl::fuzz::expect(second.verdict == vl::HostKeyVerdict::Match || second.verdict == vl::HostKeyVerdict::New,
                     "after a pin or a reset the host is known or pinned anew");
  if (first.verdict == vl::HostKeyVerdict::Match) vl::fuzz::expect(second.verdict == vl::HostKeyVerdict::Match, "a match stays a match");
  (void)vl::verdict_status(second.verdict);
  return 0;
}
