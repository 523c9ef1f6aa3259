// Embedded asset serving: the cost of answering a request for the largest file of the interface.
//
// Measures: the largest file of the built interface (web/dist, or the folder given as the first
// argument) is compressed exactly as the build embeds it (Brotli, best quality, default window)
// and put in a one-entry asset table; then AssetTable::get, the lookup and per-request
// decompression behind every answer of the app's own origin, runs for about 1.5 s. Printed:
// requests/s, the time per request, decompressed MB/s and the peak resident set. Beside it the
// `brotli` command-line tool testing the same stream 40 times in one process.
//
// How to read it: a page load asks for the main chunk once, so a few milliseconds per request is
// what the user waits for on every start and reload. Our decoder feeds 4 KiB at a time into a
// 4 KiB output buffer, so it should land near the reference tool, not far below it.
#include "bench_util.hpp"
#include "config/asset_table.hpp"

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  fs::path dist = argc > 1 ? fs::path(argv[1]) : fs::path(__FILE__).parent_path().parent_path() / "web" / "dist";
  bench::title("asset serving: per-request Brotli decompression of the largest asset");
  fs::path largest;
  std::error_code ec;
  if (fs::is_directory(dist, ec))
    for (const auto& e : fs::recursive_directory_iterator(dist))
      if (e.is_regular_file() && (largest.empty() || e.file_size() > fs::file_size(largest))) largest = e.path();
  if (largest.empty()) {
    bench::note("no built interface in " + dist.string() + " (run `make web` first); nothing measured");
    return 0;
  }
  std::ifstream in(largest, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string plain = ss.str();

  std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = stream.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size, stream.data())) {
    bench::note("compression failed");
    return 0;
  }
  stream.resize(size);

  std::string key = "/" + fs::relative(largest, dist).generic_string();
  vl::AssetEntry entry{key, stream, vl::asset_key_hash(key)};
  std::uint32_t slots[2] = {0, 0};
  slots[entry.hash & 1] = 1;
  vl::AssetTable table{{&entry, 1}, slots, {}, {}};

  bench::note("asset " + key + ": " + std::to_string(plain.size()) + " bytes, " + std::to_string(stream.size()) +
              " compressed");
  auto first = table.get(key);
  if (!first || *first != plain) {
    bench::note("decompression gave different bytes; nothing measured");
    return 0;
  }
  std::size_t n = 0;
  auto start = bench::Clock::now();
  while (bench::seconds_since(start) < 1.5) {
    bench::keep(table.get(key));
    ++n;
  }
  double per = bench::seconds_since(start) / n;
  bench::row("AssetTable::get", 1 / per, "requests/s", 0);
  bench::row("  time per request", per * 1000, "ms", 3);
  bench::row("  decompressed", plain.size() / per / 1e6, "MB/s", 1);
  bench::row("peak resident set", bench::peak_rss_kib() / 1024.0, "MiB", 1);

  char tmpl[] = "/tmp/vorlinde-bench-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  fs::path file = dir / "asset.br";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), stream.size());
  std::vector<std::string> args = {"brotli", "-t"};
  constexpr int kRepeat = 40;
  for (int i = 0; i < kRepeat; ++i) args.push_back(file.string());
  if (auto r = bench::run_peer(args, std::chrono::seconds(30))) {
    if (r->result.exit_code != 0) bench::note("peer brotli -t failed: " + r->result.err);
    bench::row("peer brotli -t (incl. process start)", kRepeat / r->seconds, "requests/s", 0);
    bench::row("  time per request", r->seconds / kRepeat * 1000, "ms", 3);
  }
  fs::remove_all(dir);
}
