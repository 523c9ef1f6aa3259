// The window capability and the plug-in commands behind it.
#include "config/capability.hpp"
#include "shell/plugins.hpp"
#include "support/shell_fake.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(ShellAcl, GrantsExactlyTheWindowsPluginCommands) {
  auto cap = vl::Capability::build();
  EXPECT_EQ(cap.granted_count(), 109u);
  const std::string refused = " not allowed by ACL";
  struct Case {
    const char* name;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:fs|write_file", "main", true, true},
      {"plugin:fs|exists", "main", true, true},
      {"plugin:fs|read_file", "main", true, false},
      {"plugin:fs|remove", "main", true, false},
      {"plugin:fs|mkdir", "main", true, false},
      {"plugin:clipboard-manager|write_text", "main", true, false},
      {"plugin:dialog|save", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:deep-link|get_current", "main", true, true},
      {"plugin:deep-link|registration", "main", true, true},
      {"plugin:deep-link|register", "main", true, false},
      {"plugin:process|restart", "main", true, true},
      {"plugin:window|close", "main", true, false},      // nothing that changes the window
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:webview|create_webview", "main", true, false},
      {"plugin:fs|write_file", "second", true, false},   // another window gets nothing
      {"plugin:dialog|save", "mainx", true, false},
      {"plugin:dialog|save", "main", false, false},      // remote content gets nothing
      {"plugin:Dialog|save", "main", true, false},
      {"plugin:dialog|save ", "main", true, false},
  };
  for (const auto& c : cases) {
    auto verdict = cap.check(c.name, c.window, c.local);
    if (c.allowed) {
      EXPECT_FALSE(verdict) << c.name << " from " << c.window;
    } else {
      ASSERT_TRUE(verdict) << c.name << " from " << c.window;
      EXPECT_EQ(*verdict, "Command " + std::string(c.name) + refused);
    }
  }
}

TEST(ShellAcl, OpenerScopeIsMailTelAndWebOnly) {
  auto cap = vl::Capability::build();
  for (const char* url : {"mailto:noc@example.com", "tel:+3312345", "http://example.com/", "https://example.com/a?b#c"})
    EXPECT_TRUE(cap.url_in_opener_scope(url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "https:/x", "HTTPS://x",
                          " https://example.com", "vorlinde://app/", ""})
    EXPECT_FALSE(cap.url_in_opener_scope(url)) << url;
}

class Plugins : public ::testing::Test {
 protected:
  Plugins() : t(&shell) {}

  vl::shell::PluginHost& host(std::optional<std::string> start_url = std::nullopt,
                              std::vector<std::string> plugins = {"opener", "dialog", "fs", "clipboard-manager",
                                                                  "deep-link", "updater", "process", "event",
                                                                  "resources"}) {
    host_ = std::make_unique<vl::shell::PluginHost>(t.app(), cap, vl::LaunchInfo{{}, start_url}, vl::UpdaterSettings{},
                                                    [this] { ++restarts; });
    for (const auto& p : plugins) host_->enable(p);
    return *host_;
  }
  vl::Outcome call(const std::string& name, vl::Json args = vl::Json::object(), const std::string& window = "main") {
    return host_->call({name, std::move(args), window, true});
  }

  vl::test::ScriptedShell shell;
  vl::test::TestApp t;
  vl::Capability cap = vl::Capability::build();
  std::unique_ptr<vl::shell::PluginHost> host_;
  int restarts = 0;
};

TEST_F(Plugins, RefusedUnknownAndNotEnabledCallsAreTold) {
  host({}, {"event"});
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", "/etc/hostname"}}).error_text(),
            "Command plugin:fs|read_file not allowed by ACL");
  // Granted, but its plug-in was not added.
  EXPECT_EQ(call("plugin:dialog|save").error_text(), "Command plugin:dialog|save not found");
  // Granted and added, but not a command this shell carries.
  host();
  EXPECT_EQ(call("plugin:window|title").error_text(), "Command plugin:window|title not found");
  EXPECT_EQ(call("plugin:event|listen", {{"event", "ping://data"}}).error_text(),
            "command plugin:event|listen missing required key handler");
  EXPECT_EQ(call("plugin:dialog|save", {}, "other").error_text(), "Command plugin:dialog|save not allowed by ACL");
}

TEST_F(Plugins, FileWritesOnlyToPathsTheSaveDialogReturned) {
  host();
  auto dir = t.data_dir();
  auto chosen = dir / "qrcode.png";
  auto other = dir / "other.png";
  vl::Json bytes = {137, 80, 78, 71, 0, 255};

  // Before any dialog nothing may be written, not even to the path the dialog will return.
  auto early = call("plugin:fs|write_file", {{"path", chosen.string()}, {"data", bytes}});
  EXPECT_NE(early.error_text().find("forbidden path"), std::string::npos) << early.error_text();
  EXPECT_FALSE(std::filesystem::exists(chosen));

  shell.answer = chosen;
  auto saved = call("plugin:dialog|save",
                    {{"options", {{"defaultPath", "qrcode.png"}, {"filters", {{{"name", "PNG"}, {"extensions", {"png"}}}}}}}});
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  EXPECT_EQ(saved.json(), chosen.string());
  EXPECT_EQ(shell.last_default_name, "qrcode.png");
  ASSERT_EQ(shell.last_filters.size(), 1u);
  EXPECT_EQ(shell.last_filters[0].extensions, std::vector<std::string>{"png"});

  auto written = call("plugin:fs|write_file", {{"path", chosen.string()}, {"data", bytes}});
  ASSERT_TRUE(written.ok()) << written.error_text();
  std::ifstream in(chosen, std::ios::binary);
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(content, std::string("\x89PNG\0\xff", 6));

  // Only that path: a neighbour, a detour that leads elsewhere, or a relative path are refused.
  for (std::string path : {other.string(), (dir / "x" / ".." / "other.png").string(), std::string("qrcode.png"),
                           std::string("")}) {
    auto r = call("plugin:fs|write_file", {{"path", path}, {"data", bytes}});
    EXPECT_NE(r.error_text().find("forbidden path"), std::string::npos) << path << ": " << r.error_text();
  }
  EXPECT_FALSE(std::filesystem::exists(other));
  // A detour that names the chosen file itself is the same file.
  EXPECT_TRUE(call("plugin:fs|write_file", {{"path", (dir / "x" / ".." / "qrcode.png").string()}, {"data", bytes}}).ok());

  // A cancelled dialog answers null and grants nothing.
  shell.answer.reset();
  auto cancelled = call("plugin:dialog|save", {{"options", {{"defaultPath", "a.png"}}}});
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled.json().is_null());
}

TEST_F(Plugins, OpenerOpensOnlyItsScope) {
  host();
  EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "https://example.com/docs"}}).ok());
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).error_text(),
            "Not allowed to open url file:///etc/passwd");
  // A control character would end or split the address on its way to the browser, a NUL the
  // path on its way to the file manager: both are refused where they are read.
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.com/docs\nx"}}).error_text(),
            "invalid args `url` for command `plugin:opener|open_url`: invalid value: string "
            "\"https://example.com/docs\\nx\", expected an address without control characters");
  using namespace std::string_literals;
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"path", "/etc/passwd\0/x"s}}).error_text(),
            "invalid args `path` for command `plugin:opener|reveal_item_in_dir`: invalid value: string "
            "\"/etc/passwd\\u0000/x\", expected a path without NUL characters");
  EXPECT_EQ(shell.opened, std::vector<std::string>{"https://example.com/docs"});
}

// The desktop is handed only the kinds of link the program has: web pages, plain mail and phone
// numbers. A mail address that asks the mail program to attach a file is refused, however spelt.
TEST_F(Plugins, OpenerHandsOnlyPlainLinksToTheDesktop) {
  host();
  const std::vector<std::string> opened = {
      "https://orvand.net/",
      "http://192.0.2.7:8080/status?x=1#top",
      "mailto:support@example.com",
      "mailto:a@example.com,b@example.com?cc=c@example.com&subject=Trace%20result&body=Hop%203%20drops",
      "mailto:?to=a@example.com&BCC=b@example.com",
      "tel:+49-30-1234567",
  };
  const std::vector<std::string> refused = {
      "mailto:a@example.com?attach=/etc/shadow",
      "mailto:a@example.com?subject=x&attachment=~/.ssh/id_ed25519",
      "mailto:a@example.com?ATTACH=/etc/shadow",
      "mailto:a@example.com?%61ttach=/etc/shadow",
      "mailto:a@example.com%3Fattach=/etc/shadow",
      "mailto:a@example.com?body=hi%26attach%3D/etc/shadow",
      "mailto:a@example.com?subject=x&",
      "mailto:a@example.com?in-reply-to=%3Cx%3E",
      "https:///etc/shadow",
      "https:relative",
      "http://",
      "tel:+1555;ext=9?attach=x",
      "tel:",
  };
  for (const auto& url : opened) EXPECT_TRUE(call("plugin:opener|open_url", {{"url", url}}).ok()) << url;
  for (const auto& url : refused)
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", url}}).error_text(), "Not allowed to open url " + url);
  EXPECT_EQ(shell.opened, opened);
}

// Only a file the program saved in this run is shown in its folder: not any path that exists.
TEST_F(Plugins, RevealShowsOnlyFilesTheProgramSaved) {
  host();
  auto dir = t.data_dir() / "exports";
  std::filesystem::create_directories(dir);
  auto saved = dir / "vault-backup.txt";
  shell.answer = saved;
  ASSERT_TRUE(call("plugin:dialog|save", {{"options", {{"defaultPath", "vault-backup.txt"}}}}).ok());
  ASSERT_TRUE(call("plugin:fs|write_file", {{"path", saved.string()}, {"data", vl::Json{1, 2, 3}}}).ok());
  auto beside = dir / "not-ours.txt";
  std::ofstream(beside) << "x";
  auto link = t.data_dir() / "link-to-backup";
  std::filesystem::create_symlink(saved, link);

  struct Case {
    std::string path;
    std::string error;  // empty: shown
  } cases[] = {
      {"/etc/shadow", "Not allowed to reveal /etc/shadow"},
      {"/etc", "Not allowed to reveal /etc"},
      {beside.string(), "Not allowed to reveal " + beside.string()},
      {dir.string(), "Not allowed to reveal " + dir.string()},
      {(dir / "gone.txt").string(), "Path not found: " + (dir / "gone.txt").string()},
      {"vault-backup.txt", "Path not found: vault-backup.txt"},
      {saved.string(), ""},
      {(dir / "." / ".." / "exports" / "vault-backup.txt").string(), ""},
      {link.string(), ""},  // its folder is the saved file's own
  };
  for (const auto& c : cases) {
    auto r = call("plugin:opener|reveal_item_in_dir", {{"path", c.path}});
    if (c.error.empty())
      EXPECT_TRUE(r.ok()) << c.path << ": " << r.error_text();
    else
      EXPECT_EQ(r.error_text(), c.error) << c.path;
  }
  const std::string folder = "file://" + dir.string();
  EXPECT_EQ(shell.opened, (std::vector<std::string>{folder, folder, folder}));
}



TEST_F(Plugins, DeepLinkEventsResourcesAndRestart) {
  host(std::string("kvel://check?id=00112233445566778899aabbccddeeff&v=1#k=abc"));
  auto current = call("plugin:deep-link|get_current");
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current.json(), vl::Json::array({"kvel://check?id=00112233445566778899aabbccddeeff&v=1#k=abc"}));
  host();
  EXPECT_TRUE(call("plugin:deep-link|get_current").json().is_null());
  // Registered unless the start reported a failure; the failure's reason is answered as it was given.
  EXPECT_EQ(call("plugin:deep-link|registration").json(), (vl::Json{{"registered", true}, {"error", nullptr}}));
  host_->deep_link_registration_failed("failed to write /x/applications/y.desktop: No space left on device");
  EXPECT_EQ(call("plugin:deep-link|registration").json(),
            (vl::Json{{"registered", false},
                      {"error", "failed to write /x/applications/y.desktop: No space left on device"}}));

  auto& listeners = host_->listeners();
  auto a = call("plugin:event|listen", {{"event", "ping://data"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
  auto b = call("plugin:event|listen", {{"event", "ping://data"}, {"target", {{"kind", "Any"}}}, {"handler", 2}});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.json(), b.json());
  EXPECT_TRUE(listeners.has_listeners("ping://data"));
  EXPECT_FALSE(listeners.has_listeners("ping://stopped"));
  // Unlistening under the wrong event name removes nothing.
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "mtr://update"}, {"eventId", a.json()}}).ok());
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "ping://data"}, {"eventId", a.json()}}).ok());
  EXPECT_TRUE(listeners.has_listeners("ping://data"));
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "ping://data"}, {"eventId", b.json()}}).ok());
  EXPECT_FALSE(listeners.has_listeners("ping://data"));

  auto rid = host_->resources().add(std::make_shared<int>(7));
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid}}).ok());
  EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}).error_text(),
            "Resource id " + std::to_string(rid) + " is not valid");

  EXPECT_FALSE(call("plugin:process|restart").ok());
  EXPECT_EQ(restarts, 1);
}

}  // namespace
