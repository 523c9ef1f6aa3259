// The embedded interface as the web view receives it: which file answers a path, its content
// type, and the content policy sent with pages.
#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "shell/asset_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <deque>
#include <regex>

namespace {

using vl::shell::serve_asset;

// A small table made the way the generator makes one: Brotli streams and hashed lookup slots.
class FixtureTable {
 public:
  void add(std::string key, std::string body, bool corrupt = false) {
    keys_.push_back(std::move(key));
    std::string z(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
    std::size_t n = z.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                      reinterpret_cast<const uint8_t*>(body.data()), &n,
                                      reinterpret_cast<uint8_t*>(z.data())));
    z.resize(corrupt ? n / 2 : n);
    streams_.push_back(std::move(z));
  }
  void add_script_hash(std::string h) { hashes_.push_back(std::move(h)); }

  const vl::AssetTable& table() {
    entries_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(streams_[i].data());
      entries_.push_back({keys_[i], {p, streams_[i].size()}, vl::asset_key_hash(keys_[i])});
    }
    std::size_t size = 1;
    while (size < keys_.size() * 2) size <<= 1;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < keys_.size(); ++i)
      for (std::uint64_t h = vl::asset_key_hash(keys_[i]);; ++h)
        if (slots_[h & (size - 1)] == 0) {
          slots_[h & (size - 1)] = static_cast<std::uint32_t>(i + 1);
          break;
        }
    views_.assign(hashes_.begin(), hashes_.end());
    table_ = vl::AssetTable{entries_, slots_, views_, {}};
    return table_;
  }

 private:
  std::deque<std::string> keys_, streams_, hashes_;
  std::vector<vl::AssetEntry> entries_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::string_view> views_;
  vl::AssetTable table_;
};

const std::string kPage = "<!doctype html><html><head><script nonce=\"__VORLINDE_SCRIPT_NONCE__\" src=\"/a.js\">"
                          "</script></head><body></body></html>";
const std::string kHashA = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
const std::string kHashB = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";

class AssetServing : public ::testing::Test {
 protected:
  void SetUp() override {
    f.add("/index.html", kPage);
    f.add("/about.html", "<!doctype html><title>about</title>");
    f.add("/docs/index.html", "<!doctype html><title>docs</title>");
    f.add("/assets/app-1a2b.js", "export const x = 1;\n");
    f.add("/assets/app.css", "body{}");
    f.add("/assets/poppins-latin-400-normal-x.woff2", std::string("wOF2\0\1\0\0", 8) + "fontdata");
    f.add("/assets/jb-latin-400-normal-x.woff", std::string("wOFF\0\1\0\0", 8) + "fontdata");
    f.add("/logo.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    f.add("/manifest.json", "{\"name\":\"x\"}");
    f.add("/img.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    f.add("/blob.bin", std::string("\x01\x02\x03\x00\x04", 5));
    f.add("/broken.js", std::string(4000, 'x'), /*corrupt=*/true);
    f.add_script_hash(kHashA);
    f.add_script_hash(kHashB);
  }
  FixtureTable f;
  vl::ContentPolicy policy = vl::build_app_config().production_policy;
};

TEST_F(AssetServing, PathsResolveToKeysWithThePageAsLastResort) {
  const auto& t = f.table();
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/devices", "/index.html"},        // a route of the single-page interface
      {"/settings/", "/index.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/app-1a2b.js", "/assets/app-1a2b.js"},
      {"/assets%2Fapp-1a2b.js", "/assets/app-1a2b.js"},  // decoded before it is split
      {"/assets\\app-1a2b.js", "/assets/app-1a2b.js"},
      {"//assets//app-1a2b.js", "/assets/app-1a2b.js"},
      {"/%61bout", "/about.html"},
      {"/%E4%B8%AD%ZZ", "/index.html"},
      {"/abou%74", "/about.html"},  // an escape that ends the path
      {"/about%", "/index.html"},   // escapes cut short at the end stay as they are
      {"/about%7", "/index.html"},
      {"/ASSETS/app-1a2b.js", "/index.html"},  // keys are case-sensitive
  };
  for (const auto& c : cases) {
    auto key = vl::shell::resolve_asset_key(t, c.path);
    ASSERT_TRUE(key) << c.path;
    EXPECT_EQ(*key, c.key) << c.path;
  }
  // Without a page to fall back on, nothing answers.
  FixtureTable bare;
  bare.add("/a.js", "1");
  EXPECT_FALSE(vl::shell::resolve_asset_key(bare.table(), "/nope"));
  EXPECT_EQ(serve_asset(bare.table(), policy, "/nope").status, 404);
}

TEST_F(AssetServing, ContentTypesByContentThenExtension) {
  const auto& t = f.table();
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/", "text/html"},
      {"/assets/app-1a2b.js", "text/javascript"},
      {"/assets/app.css", "text/css"},
      {"/assets/poppins-latin-400-normal-x.woff2", "application/font-woff"},
      {"/assets/jb-latin-400-normal-x.woff", "application/font-woff"},
      {"/logo.svg", "image/svg+xml"},
      {"/manifest.json", "application/json"},
      {"/img.png", "image/png"},
      {"/blob.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(t, policy, c.path);
    ASSERT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
  }
}

TEST_F(AssetServing, PagesCarryThePolicyWithHashesAndFreshNonces) {
  const auto& t = f.table();
  auto a = serve_asset(t, policy, "/");
  auto b = serve_asset(t, policy, "/devices");
  ASSERT_TRUE(a.policy && b.policy);

  // The nonce placeholder becomes a decimal number, different at each request, and the same
  // number stands in the policy.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(a.body, m, std::regex("nonce=\"([0-9]+)\""))) << a.body;
  std::string nonce = m[1];
  EXPECT_EQ(a.body.find("__VORLINDE_SCRIPT_NONCE__"), std::string::npos);
  EXPECT_NE(a.body, b.body);

  auto p = vl::ContentPolicy::parse(*a.policy);
  ASSERT_NE(p.find("script-src"), nullptr);
  std::vector<std::string> want = {"'self'", "'nonce-" + nonce + "'", kHashA, kHashB};
  EXPECT_EQ(p.find("script-src")->sources, want);
  EXPECT_EQ(p.find("style-src")->sources, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  // Every other directive is sent as configured.
  ASSERT_EQ(p.directives.size(), policy.directives.size());
  for (std::size_t i = 0; i < p.directives.size(); ++i) {
    EXPECT_EQ(p.directives[i].name, policy.directives[i].name);
    if (p.directives[i].name != "script-src") {
      EXPECT_EQ(p.directives[i].sources, policy.directives[i].sources);
    }
  }

  // Scripts and other files go without a policy.
  EXPECT_FALSE(serve_asset(t, policy, "/assets/app-1a2b.js").policy);
  EXPECT_FALSE(serve_asset(t, policy, "/logo.svg").policy);
}

TEST_F(AssetServing, PolicyGainsScriptSrcAndSelfWhenMissing) {
  auto header = vl::shell::page_policy_header(vl::ContentPolicy::parse("default-src 'none'; img-src data:"), {"7"},
                                              {kHashA}, {"9"});
  EXPECT_EQ(header,
            "default-src 'none'; img-src data:; script-src 'self' 'nonce-7' " + kHashA + "; style-src 'self' 'nonce-9'");
}

TEST_F(AssetServing, BrokenStreamIsNotServed) {
  const auto& t = f.table();
  EXPECT_FALSE(t.get("/broken.js"));
  EXPECT_EQ(serve_asset(t, policy, "/broken.js").status, 404);
  EXPECT_FALSE(vl::brotli_decompress({}));
}

std::string sha256_source(std::string text) {
  std::string norm;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      norm += text[i];
    }
  }
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(norm.data()), norm.size(), d);
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, d, sizeof d);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The table compiled into the program, whatever interface build it came from.
TEST(EmbeddedAssets, EveryEntryDecompressesAndEveryScriptIsHashedInKeyOrder) {
  const auto& t = vl::embedded_assets();
  ASSERT_TRUE(t.find("/index.html"));
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const auto& e : t.entries) {
    ASSERT_EQ(t.find(e.key), &e) << e.key;
    auto body = t.get(e.key);
    ASSERT_TRUE(body) << e.key;
    if (e.key.ends_with(".js")) scripts.emplace_back(lower(e.key), sha256_source(*body));
  }
  std::stable_sort(scripts.begin(), scripts.end());
  ASSERT_EQ(t.script_hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(t.script_hashes[i], scripts[i].second) << scripts[i].first;
    EXPECT_EQ(t.script_hashes[i].size(), 53u);
  }

  auto page = serve_asset(t, vl::build_app_config().production_policy, "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  ASSERT_TRUE(page.policy);
  auto parsed = vl::ContentPolicy::parse(*page.policy);
  auto script_src = parsed.find("script-src");
  ASSERT_NE(script_src, nullptr);
  EXPECT_EQ(script_src->sources.front(), "'self'");
  EXPECT_EQ(script_src->sources.size(), 1 + scripts.size());
}

}  // namespace
