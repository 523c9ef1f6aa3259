// Build-time generator of the embedded web interface.
//
//   vorlinde_assetgen <dist-dir> <out.cpp> <out.bin>
//     Compresses every file below <dist-dir> into one Brotli stream each, concatenated into
//     <out.bin>, and writes <out.cpp>: the asset table (keys, offsets into the blob, lookup
//     slots) and the CSP hash sources of the scripts. Without a built interface the table holds
//     one page saying so.
//   vorlinde_assetgen --embed-text <qualified::name> <in> <out.cpp>
//     Writes <out.cpp> defining `extern const std::string_view <name>` with the file's text.
//
// Outputs are only rewritten when their content changes.
#include "config/asset_table.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotBuiltPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Vorlinde</title>\n"
    "<style>body{font-family:sans-serif;margin:3rem;color:#222}code{background:#eee;padding:0 .3em}</style>\n"
    "</head><body><h1>Vorlinde</h1>\n"
    "<p>The interface was not built when this program was compiled.</p>\n"
    "<p>Build it with <code>npm run build</code> in <code>web/</code>, then rebuild the program "
    "(<code>make run</code> does both).</p>\n</body></html>\n";

struct File {
  std::string key;
  std::string data;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_if_changed(const fs::path& p, const std::string& content) {
  std::error_code ec;
  if (fs::exists(p, ec)) {
    std::ifstream in(p, std::ios::binary);
    std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (old == content) return;
  }
  fs::create_directories(p.parent_path(), ec);
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// "'sha256-<base64>'" of the text with every CR LF turned into LF.
std::string hash_source(std::string_view text) {
  std::string norm;
  norm.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    norm += text[i];
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(norm.data()), norm.size(), digest);
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// The texts of the inline scripts of a page (scripts with text between their tags).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    std::size_t open_end = low.find('>', pos);
    if (open_end == std::string::npos) break;
    std::size_t close = low.find("</script", open_end);
    if (close == std::string::npos) break;
    std::string text = html.substr(open_end + 1, close - open_end - 1);
    if (!text.empty()) out.push_back(text);
    pos = close + 8;
  }
  return out;
}

std::string compress(const std::string& data) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(data.size());
  if (cap == 0) cap = data.size() + 1024;
  std::string out(cap, '\0');
  std::size_t size = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// A C++ string literal; octal escapes never swallow a following digit.
std::string literal(std::string_view s) {
  std::string out = "\"";
  char buf[8];
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n\"\n\"";
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string asm_string(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

int generate_table(const fs::path& dist, const fs::path& out_cpp, const fs::path& out_bin) {
  std::vector<File> files;
  std::error_code ec;
  if (fs::is_regular_file(dist / "index.html", ec)) {
    for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_regular_file()) continue;
      std::string rel = fs::relative(it->path(), dist).generic_string();
      files.push_back({"/" + rel, read_file(it->path())});
    }
  } else {
    std::cerr << "vorlinde_assetgen: no built interface in " << dist << "; embedding a placeholder page\n";
    files.push_back({"/index.html", std::string(kNotBuiltPage)});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  // Script hashes in the order of their keys compared without regard to case.
  std::vector<const File*> scripts;
  for (const auto& f : files)
    if (f.key.ends_with(".js")) scripts.push_back(&f);
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const File* a, const File* b) { return lower(a->key) < lower(b->key); });

  std::string blob;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t raw_total = 0;
  for (const auto& f : files) {
    std::string z = compress(f.data);
    ranges.emplace_back(blob.size(), z.size());
    blob += z;
    raw_total += f.data.size();
  }

  std::size_t slot_count = 1;
  while (slot_count < files.size() * 2) slot_count <<= 1;
  std::vector<std::uint32_t> slots(slot_count, 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::uint64_t h = vl::asset_key_hash(files[i].key);
    for (std::size_t probe = 0;; ++probe) {
      auto& s = slots[(h + probe) & (slot_count - 1)];
      if (s == 0) {
        s = static_cast<std::uint32_t>(i + 1);
        break;
      }
    }
  }

  std::ostringstream o;
  o << "// Generated by vorlinde_assetgen from the built interface. Do not edit.\n";
  o << "// " << files.size() << " entries, " << blob.size() << " bytes compressed, " << raw_total
    << " bytes after decompression.\n";
  o << "#include \"config/asset_table.hpp\"\n\n";
  o << "__asm__(\".section .rodata\\n.balign 16\\n.local vl_embedded_asset_blob\\n"
       "vl_embedded_asset_blob:\\n.incbin \\\""
    << asm_string(asm_string(fs::absolute(out_bin).string())) << "\\\"\\n.byte 0\\n.previous\\n\");\n";
  o << "extern \"C\" const unsigned char vl_embedded_asset_blob[];\n\n";
  o << "namespace vl {\nnamespace {\n";
  o << "using namespace std::string_view_literals;\n";
  o << "const AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    o << "    {" << literal(files[i].key) << "sv, {vl_embedded_asset_blob + " << ranges[i].first << ", "
      << ranges[i].second << "}, " << vl::asset_key_hash(files[i].key) << "ull},\n";
  }
  o << "};\n";
  o << "const std::uint32_t kSlots[] = {";
  for (std::size_t i = 0; i < slots.size(); ++i) o << (i % 16 == 0 ? "\n    " : " ") << slots[i] << ",";
  o << "\n};\n";
  o << "const std::string_view kScriptHashes[] = {\n";
  for (const File* f : scripts) o << "    " << literal(hash_source(f->data)) << "sv,  // " << f->key << "\n";
  if (scripts.empty()) o << "    \"\"sv,\n";
  o << "};\n";

  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (const auto& f : files) {
    if (!f.key.ends_with(".html")) continue;
    std::vector<std::string> hs;
    for (const auto& s : inline_scripts(f.data)) hs.push_back(hash_source(s));
    pages.emplace_back(f.key, hs);
  }
  for (std::size_t p = 0; p < pages.size(); ++p) {
    o << "const std::string_view kPage" << p << "[] = {";
    for (const auto& h : pages[p].second) o << literal(h) << "sv, ";
    o << "\"\"sv};\n";
  }
  o << "const PageHashes kPages[] = {\n";
  for (std::size_t p = 0; p < pages.size(); ++p)
    o << "    {" << literal(pages[p].first) << "sv, {kPage" << p << ", " << pages[p].second.size() << "}},\n";
  if (pages.empty()) o << "    {\"\"sv, {}},\n";
  o << "};\n";
  o << "const AssetTable kTable{\n    {kEntries, " << files.size() << "},\n    {kSlots, " << slots.size()
    << "},\n    {kScriptHashes, " << scripts.size() << "},\n    {kPages, " << pages.size() << "},\n};\n";
  o << "}  // namespace\n\nconst AssetTable& embedded_assets() { return kTable; }\n\n}  // namespace vl\n";

  write_if_changed(out_bin, blob);
  write_if_changed(out_cpp, o.str());
  return 0;
}

int embed_text(const std::string& qualified, const fs::path& in, const fs::path& out_cpp) {
  std::string text = read_file(in);
  auto sep = qualified.rfind("::");
  std::string ns = sep == std::string::npos ? "" : qualified.substr(0, sep);
  std::string name = sep == std::string::npos ? qualified : qualified.substr(sep + 2);
  std::ostringstream o;
  o << "// Generated by vorlinde_assetgen from " << in.filename().string() << ". Do not edit.\n";
  o << "#include <string_view>\n\n";
  if (!ns.empty()) o << "namespace " << ns << " {\n";
  o << "extern const std::string_view " << name << ";\n";
  o << "const std::string_view " << name << " = " << literal(text) << ";\n";
  if (!ns.empty()) o << "}\n";
  write_if_changed(out_cpp, o.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == "--embed-text") return embed_text(argv[2], argv[3], argv[4]);
    if (argc == 4) return generate_table(argv[1], argv[2], argv[3]);
    std::cerr << "usage: vorlinde_assetgen <dist-dir> <out.cpp> <out.bin>\n"
                 "       vorlinde_assetgen --embed-text <name> <in> <out.cpp>\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "vorlinde_assetgen: " << e.what() << "\n";
    return 1;
  }
}
