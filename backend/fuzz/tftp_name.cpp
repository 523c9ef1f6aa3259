// File names in TFTP requests: every name the check lets through stays inside the served folder,
// links included, when it is opened the way the server opens it. The input is the name as it
// travels in a read request, so it reaches the check as the packet parser hands it over.
#include "support.hpp"
#include "tftp/names.hpp"
#include "tftp/packet.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

struct Served {
  fs::path root;  // the served folder; a sibling file and links that point out of it
  int fd = -1;
};

const Served& served() {
  static const Served s = [] {
    Served out;
    fs::path base = vl::fuzz::scratch_folder();
    out.root = base / "served";
    fs::create_directories(out.root / "sub" / "deeper");
    std::ofstream(out.root / "a.bin") << "a";
    std::ofstream(out.root / "sub" / "b.txt") << "b";
    std::ofstream(base / "secret") << "outside";
    fs::create_symlink("../secret", out.root / "up");
    fs::create_symlink("/etc/passwd", out.root / "abs");
    fs::create_symlink("../../secret", out.root / "sub" / "up2");
    fs::create_symlink("sub", out.root / "inner");
    out.fd = ::open(out.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.fd < 0) vl::fuzz::broken("cannot open the served folder");
    return out;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Served& s = served();
  std::vector<std::uint8_t> rrq{0, 1};
  rrq.insert(rrq.end(), data, data + size);
  for (char c : std::string_view("\0octet\0", 7)) rrq.push_back(static_cast<std::uint8_t>(c));
  auto packet = vl::tftp::parse_packet(rrq);
  auto* request = std::get_if<vl::tftp::Rrq>(&packet);
  if (!request) return 0;
  auto checked = vl::tftp::check_filename(request->filename);
  auto* parts = std::get_if<std::vector<std::string>>(&checked);
  if (!parts) return 0;
  vl::fuzz::expect(!parts->empty(), "an accepted name has a component");
  std::string relative;
  for (const auto& c : *parts) {
    vl::fuzz::expect(!c.empty() && c != "." && c != "..", "no component is empty, \".\" or \"..\"");
    vl::fuzz::expect(c.find('/') == std::string::npos && c.find('\\') == std::string::npos,
                     "no component holds a separator");
    if (!relative.empty()) relative += '/';
    relative += c;
  }
  int fd = vl::tftp::open_beneath(s.fd, relative, O_RDONLY);
  if (fd < 0) return 0;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::error_code ec;
  fs::path opened = fs::read_symlink(link, ec);
  ::close(fd);
  vl::fuzz::expect(!ec, "the opened file has a path");
  auto root = s.root.string() + "/";
  vl::fuzz::expect(opened == s.root || opened.string().starts_with(root), "an opened name stays inside the served folder");
  return 0;
}
