// The desktop commands, called through the dispatcher as the interface calls them, with the
// window's dialog answering what the test chose.
#include "config/capability.hpp"
#include "shell/plugins.hpp"
#include "support/shell_fake.hpp"
#include "support/test_app.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class Sysio : public ::testing::Test {
 protected:
  Sysio() : t(&shell) {}

  // Saves `content` to `path` the way the interface does: through a save command, or through
  // the save dialog followed by the fs plug-in's write.
  vl::Outcome save(bool through_plugin, const fs::path& path, const std::string& content) {
    shell.answer = path;
    if (!through_plugin) return t.call("save_text_file", {{"filename", path.filename().string()}, {"contents", content}});
    if (!plugins) {
      plugins = std::make_unique<vl::shell::PluginHost>(t.app(), cap, vl::LaunchInfo{}, vl::UpdaterSettings{}, [] {});
      for (const char* p : {"dialog", "fs"}) plugins->enable(p);
    }
    auto chosen = plugins->call({"plugin:dialog|save", vl::Json::object(), "main", true});
    if (!chosen.ok()) return chosen;
    return plugins->call(
        {"plugin:fs|write_file", {{"path", path.string()}, {"data", std::vector<unsigned char>(content.begin(), content.end())}}, "main", true});
  }

  vl::test::ScriptedShell shell;
  vl::test::TestApp t;
  vl::Capability cap = vl::Capability::build();
  std::unique_ptr<vl::shell::PluginHost> plugins;
};

// Both writers (the save commands and the fs plug-in) replace a file as a whole: a write that
// fails half-way leaves the old file as it was, and leaves no temporary file behind.
TEST_F(Sysio, FailedWriteLeavesTheOldFileIntact) {
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct Restore {
    rlimit limit;
    void (*handler)(int);
    ~Restore() {
      ::setrlimit(RLIMIT_FSIZE, &limit);
      std::signal(SIGXFSZ, handler);
    }
  } restore{before, old_handler};

  for (bool through_plugin : {false, true}) {
    SCOPED_TRACE(through_plugin ? "fs plug-in" : "save_text_file");
    auto dir = t.data_dir() / (through_plugin ? "plugin" : "command");
    fs::create_directories(dir);
    auto path = dir / "config-backup.txt";
    std::string old_content(3000, 'o');
    std::ofstream(path) << old_content;

    // Files may grow to 1 KiB only: the new, longer content fails part-way through.
    struct rlimit small = before;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = save(through_plugin, path, std::string(5000, 'n'));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);

    EXPECT_EQ(r.error_text(), "File too large (os error 27)");
    EXPECT_EQ(slurp(path), old_content);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"config-backup.txt"});
  }
}

// The new content arrives by a rename: a reader that opened the old file keeps reading it whole.
// Saved exports, backups and reports are readable by their owner only, new or replaced, whatever
// the umask.
TEST_F(Sysio, SaveReplacesTheFileByRenameReadableByItsOwnerOnly) {
  for (bool through_plugin : {false, true}) {
    SCOPED_TRACE(through_plugin ? "fs plug-in" : "save_text_file");
    auto dir = t.data_dir() / (through_plugin ? "plugin" : "command");
    fs::create_directories(dir);
    auto path = dir / "report.md";
    std::ofstream(path) << "old report";
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    auto r = save(through_plugin, path, "new report");
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(slurp(path), "new report");
    char buf[64] = {};
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(::read(reader, buf, sizeof buf))), "old report");
    ::close(reader);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    for (mode_t mask : {022, 002, 0}) {
      mode_t old_mask = ::umask(mask);
      r = save(through_plugin, dir / "new.md", "fresh");
      ::umask(old_mask);
      ASSERT_TRUE(r.ok()) << r.error_text();
      ASSERT_EQ(::stat((dir / "new.md").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << "umask " << mask;
      fs::remove(dir / "new.md");
    }
    r = save(through_plugin, dir / "new.md", "fresh");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"new.md", "report.md"}));
  }
}

// A link chosen in the dialog stays a link and the file it names gets the content; a pipe (like
// a device) cannot be replaced and is written to as it is.
TEST_F(Sysio, SaveWritesThroughLinksAndIntoSpecialFiles) {
  auto dir = t.data_dir() / "saves";
  fs::create_directories(dir);
  auto real = dir / "real.txt";
  std::ofstream(real) << "old";
  fs::create_symlink("real.txt", dir / "link.txt");
  auto r = save(false, dir / "link.txt", "through the link");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(slurp(real), "through the link");

  auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = slurp(fifo); });
  r = save(true, fifo, "into the pipe");
  if (!r.ok()) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
  reader.join();
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(received, "into the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"link.txt", "pipe", "real.txt"}));
}

TEST_F(Sysio, SaveTextFileWritesReplacesOrCancels) {
  auto path = t.data_dir() / "network-kvel-health.md";
  std::ofstream(path) << std::string(1000, 'o');  // an older, longer file is replaced entirely
  shell.answer = path;
  auto r = t.call("save_text_file", {{"filename", "topology.svg"}, {"contents", "# Report\nü ✓\n"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.json(), true);
  EXPECT_EQ(shell.last_default_name, "topology.svg");  // only a suggestion: the chosen path is written
  EXPECT_EQ(slurp(path), "# Report\nü ✓\n");

  r = t.call("save_text_file", {{"filename", "empty.txt"}, {"contents", ""}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(fs::file_size(path), 0u);

  shell.answer.reset();
  auto cancelled_path = t.data_dir() / "never.txt";
  r = t.call("save_text_file", {{"filename", cancelled_path.string()}, {"contents", "x"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.json(), false);
  EXPECT_FALSE(fs::exists(cancelled_path));
}

TEST_F(Sysio, SaveBinaryFileWritesExactBytes) {
  auto path = t.data_dir() / "topology.png";
  shell.answer = path;
  auto r = t.call("save_binary_file", {{"filename", "topology.png"}, {"data", {0, 1, 127, 128, 255, 0}}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(slurp(path), std::string("\x00\x01\x7f\x80\xff\x00", 6));
  r = t.call("save_binary_file", {{"filename", "x.png"}, {"data", vl::Json::array()}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(Sysio, BadArgumentsFailBeforeAnyDialog) {
  shell.answer = t.data_dir() / "x.bin";
  struct Case {
    const char* name;
    vl::Json args;
    const char* error;
  } cases[] = {
      {"save_binary_file", {{"filename", "x.bin"}, {"data", {1, 256}}},
       "invalid args `data` for command `save_binary_file`: invalid value: integer `256`, expected u8"},
      {"save_binary_file", {{"data", {1}}}, "command save_binary_file missing required key filename"},
      {"save_text_file", {{"filename", "a.txt"}}, "command save_text_file missing required key contents"},
      {"save_text_file", {{"filename", "a.txt"}, {"contents", 5}},
       "invalid args `contents` for command `save_text_file`: invalid type: integer `5`, expected a string"},
      {"copy_text", vl::Json::object(), "command copy_text missing required key text"},
  };
  for (const auto& c : cases) {
    auto r = t.call(c.name, c.args);
    EXPECT_EQ(r.error_text(), c.error) << c.name;
  }
  EXPECT_EQ(shell.dialogs, 0);
  EXPECT_FALSE(fs::exists(t.data_dir() / "x.bin"));
}

TEST_F(Sysio, FailedWriteAnswersTheSystemsError) {
  shell.answer = t.data_dir() / "missing-folder" / "a.txt";
  auto r = t.call("save_text_file", {{"filename", "a.txt"}, {"contents", "x"}});
  EXPECT_EQ(r.error_text(), "No such file or directory (os error 2)");
  shell.answer = t.data_dir();  // a folder
  r = t.call("save_binary_file", {{"filename", "a"}, {"data", {1}}});
  EXPECT_EQ(r.error_text(), "Is a directory (os error 21)");
}

TEST_F(Sysio, ClipboardPrintPermissionsAndPrivacyPage) {
  auto r = t.call("copy_text", {{"text", "10.0.0.1\tgw"}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.json().is_null());
  EXPECT_EQ(shell.clipboard, "10.0.0.1\tgw");
  ASSERT_TRUE(t.call("copy_text", {{"text", ""}}).ok());
  EXPECT_EQ(shell.clipboard, "");

  r = t.call("print_page");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(shell.printed, std::vector<std::string>{"main"});

  for (const char* name : {"location", "camera", "", "anything-else"}) {
    for (const char* cmd : {"check_permission", "request_permission"}) {
      r = t.call(cmd, {{"permission", name}});
      ASSERT_TRUE(r.ok()) << cmd;
      EXPECT_EQ(r.json(), "notRequired") << cmd << " " << name;
    }
  }
  r = t.call("open_privacy_settings");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.json().is_null());
}

}  // namespace
