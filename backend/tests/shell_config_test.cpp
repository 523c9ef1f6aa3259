// The compiled-in configuration, the deep-link registration and the start URL.
#include "config/app_config.hpp"
#include "lib/run.hpp"
#include "platform/shell_deeplink.hpp"
#include "shell/gtk_shell.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names(const vl::ContentPolicy& p) {
  std::vector<std::string> out;
  for (const auto& d : p.directives) out.push_back(d.name);
  return out;
}

TEST(ShellConfig, IdentityWindowAndDeepLinks) {
  auto c = vl::build_app_config();
  EXPECT_EQ(c.product_name, "Vorlinde");
  EXPECT_EQ(c.version, "0.1.53");
  EXPECT_EQ(c.program_name, "kvel");
  EXPECT_EQ(c.icon_rgba.size(), 4096u);
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Vorlinde");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1280, 832, 980, 640));
  EXPECT_TRUE(w.create_at_start && w.centered && w.resizable && w.decorations && w.visible);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.incognito);
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"kvel"});
  EXPECT_EQ(c.start_page_url(), c.development ? c.dev_url : "vorlinde://app/");
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/storage/v1/object/public/releases/latest.json"));
#ifdef VORLINDE_DEVELOPMENT
  EXPECT_EQ(&c.active_policy(), &c.development_policy);
#else
  EXPECT_EQ(&c.active_policy(), &c.production_policy);
#endif
}

TEST(ShellConfig, UpdateKeyIsAMinisignPublicKey) {
  auto c = vl::build_app_config();
  ASSERT_EQ(c.updater.public_key.size(), 152u);
  unsigned char out[160] = {};
  int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(c.updater.public_key.data()), 152);
  ASSERT_EQ(n, 114 + 0);  // 152 Base64 characters with no padding decode to 114 bytes
  std::string text(reinterpret_cast<char*>(out), 114);
  auto nl = text.find('\n');
  ASSERT_EQ(nl, 56u);
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key"));
  EXPECT_EQ(text.back(), '\n');
  unsigned char key[64] = {};
  ASSERT_EQ(EVP_DecodeBlock(key, reinterpret_cast<const unsigned char*>(text.data() + 57), 56), 42);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 2), "Ed");
}

TEST(ShellConfig, PoliciesInTheirOrder) {
  auto c = vl::build_app_config();
  EXPECT_EQ(names(c.production_policy),
            (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src", "font-src", "worker-src",
                                      "media-src", "connect-src", "object-src", "frame-src", "base-uri",
                                      "form-action"}));
  EXPECT_EQ(names(c.development_policy),
            (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src", "font-src", "worker-src",
                                      "media-src", "connect-src", "object-src"}));
  const auto& prod = c.production_policy;
  EXPECT_EQ(prod.find("script-src")->sources, std::vector<std::string>{"'self'"});
  EXPECT_EQ(prod.find("img-src")->sources, (std::vector<std::string>{"'self'", "data:"}));
  EXPECT_EQ(prod.find("font-src")->sources, std::vector<std::string>{"'self'"});
  for (auto d : {"object-src", "frame-src", "form-action"})
    EXPECT_EQ(prod.find(d)->sources, std::vector<std::string>{"'none'"}) << d;
  // Every remote source is https or wss; the development policy adds the dev server and keeps
  // every production source.
  const auto& connect = prod.find("connect-src")->sources;
  EXPECT_EQ(connect.front(), "'self'");
  for (std::size_t i = 1; i < connect.size(); ++i)
    EXPECT_TRUE(connect[i].starts_with("https://") || connect[i].starts_with("wss://")) << connect[i];
  const auto& dev = c.development_policy.find("connect-src")->sources;
  EXPECT_EQ(std::vector<std::string>(dev.begin(), dev.begin() + 4),
            (std::vector<std::string>{"'self'", "ws://localhost:*", "ws://127.0.0.1:*", "http://localhost:*"}));
  EXPECT_EQ(std::vector<std::string>(dev.begin() + 4, dev.end()), std::vector<std::string>(connect.begin() + 1, connect.end()));
  EXPECT_EQ(c.development_policy.find("script-src")->sources,
            (std::vector<std::string>{"'self'", "'unsafe-inline'", "'unsafe-eval'"}));
  // The header text reads back as the same policy.
  EXPECT_EQ(vl::ContentPolicy::parse(prod.to_header()).to_header(), prod.to_header());
  EXPECT_EQ(prod.to_header().substr(0, 44), "default-src 'self'; script-src 'self'; style");
}

TEST(ShellConfig, ContextIsBuiltOnItsOwnThread) {
  auto ctx = vl::build_context_on_thread(vl::embedded_assets());
  EXPECT_EQ(ctx.assets, &vl::embedded_assets());
  EXPECT_EQ(ctx.capability.granted_count(), 109u);
  EXPECT_EQ(ctx.config.product_name, "Vorlinde");
}

TEST(ShellStartUrl, ExactlyOneArgumentOfAConfiguredScheme) {
  std::vector<std::string> schemes = {"kvel"};
  const std::string link = "kvel://check?id=00112233445566778899aabbccddeeff&v=1#k=abc-_";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> want;
  } cases[] = {
      {{link}, link},
      {{"KVEL://check?id=1"}, "kvel://check?id=1"},
      {{"kvel:"}, "kvel:"},
      {{}, std::nullopt},
      {{link, link}, std::nullopt},
      {{"--automation"}, std::nullopt},
      {{"https://example.com/"}, std::nullopt},
      {{"kvelx://check"}, std::nullopt},
      {{"kvel"}, std::nullopt},
      {{"1kvel://x"}, std::nullopt},
      {{"kvel://check\nExec=x"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vl::start_url_from_args(c.args, schemes), c.want) << (c.args.empty() ? "(none)" : c.args[0]);
  }
  EXPECT_EQ(vl::start_url_from_args({link}, {}), std::nullopt);
}

class DeepLinkRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorlinde-deeplink-XXXXXX";
    root = ::mkdtemp(tmpl);
    target = {root / "opt" / "my apps" / "vorlinde", "net.vorlinde.kvel", "Vorlinde", root / "data", root / "config"};
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path entry() const { return root / "data" / "applications" / "net.vorlinde.kvel-kvel.desktop"; }
  fs::path list() const { return root / "config" / "mimeapps.list"; }
  fs::path root;
  vl::DeepLinkTarget target;
};

TEST_F(DeepLinkRegistration, WritesTheHandlerAndKeepsOtherAssociations) {
  fs::create_directories(root / "config");
  std::ofstream(list()) << "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/kvel=old.desktop\n\n"
                           "[Added Associations]\nimage/png=gimp.desktop\n";
  ASSERT_EQ(vl::register_url_schemes({"kvel"}, target), std::nullopt);
  EXPECT_EQ(slurp(entry()),
            "[Desktop Entry]\nType=Application\nName=Vorlinde\nComment=URL:net.vorlinde.kvel protocol\n"
            "Exec=\"" + (root / "opt" / "my apps" / "vorlinde").string() + "\" %u\n"
            "MimeType=x-scheme-handler/kvel;\nNoDisplay=true\nTerminal=false\n");
  EXPECT_EQ(slurp(list()), "[Default Applications]\ntext/html=firefox.desktop\n"
                           "x-scheme-handler/kvel=net.vorlinde.kvel-kvel.desktop\n\n"
                           "[Added Associations]\nimage/png=gimp.desktop\n");

  // A second start writes nothing (each write replaces the file, so a file written again has a
  // new inode); a moved program is registered at its new path.
  auto before = slurp(entry()) + slurp(list());
  auto inode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  auto entry_inode = inode(entry()), list_inode = inode(list());
  ASSERT_EQ(vl::register_url_schemes({"kvel"}, target), std::nullopt);
  EXPECT_EQ(slurp(entry()) + slurp(list()), before);
  EXPECT_EQ(inode(entry()), entry_inode);
  EXPECT_EQ(inode(list()), list_inode);
  target.executable = root / "elsewhere" / "vorlinde";
  ASSERT_EQ(vl::register_url_schemes({"kvel"}, target), std::nullopt);
  EXPECT_NE(slurp(entry()).find("Exec=\"" + (root / "elsewhere" / "vorlinde").string() + "\" %u\n"), std::string::npos);
  EXPECT_NE(inode(entry()), entry_inode);
}

TEST_F(DeepLinkRegistration, CreatesTheListAndQuotesOddPaths) {
  ASSERT_EQ(vl::register_url_schemes({"kvel"}, target), std::nullopt);
  EXPECT_EQ(slurp(list()), "[Default Applications]\nx-scheme-handler/kvel=net.vorlinde.kvel-kvel.desktop\n");
  EXPECT_EQ(vl::desktop_exec_line("/a b/say \"hi\" $HOME `x` 100%\\z"),
            "\"/a b/say \\\\\"hi\\\\\" \\\\$HOME \\\\`x\\\\` 100%%\\\\\\\\z\" %u");
}

TEST_F(DeepLinkRegistration, NothingToRegisterAndFailuresAreReported) {
  EXPECT_EQ(vl::register_url_schemes({}, target), std::nullopt);
  EXPECT_FALSE(fs::exists(root / "data"));
  // The applications folder cannot be made: the data home is a file.
  std::ofstream(root / "data") << "x";
  auto err = vl::register_url_schemes({"kvel"}, target);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find((root / "data" / "applications").string()), std::string::npos) << *err;
  EXPECT_NE(err->find("(os error"), std::string::npos) << *err;
}

TEST(ShellKey, Z85MatchesTheReferenceVector) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(vl::shell::z85_encode(hello, sizeof hello), "HelloWorld");
  std::uint8_t zeros[16] = {};
  EXPECT_EQ(vl::shell::z85_encode(zeros, sizeof zeros).size(), 20u);
}

}  // namespace
