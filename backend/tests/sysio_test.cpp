// The desktop commands, called through the dispatcher as the interface calls them, with the
// window's dialog answering what the test chose.
#include "support/shell_fake.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Sysio : public ::testing::Test {
 protected:
  Sysio() : t(&shell) {}
  vl::test::ScriptedShell shell;
  vl::test::TestApp t;
};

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
