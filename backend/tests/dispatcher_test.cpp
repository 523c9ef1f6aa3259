#include "lib/command.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

namespace {

struct Sample {
  static constexpr const char* kTypeName = "Sample";
  std::string name;
  std::optional<std::uint32_t> size;
  static Sample from_json(vl::RecordReader& r) {
    Sample s;
    s.name = r.req<std::string>("name");
    s.size = r.opt<std::uint32_t>("size");
    return s;
  }
};

// A command that only exists in the test program: it reads one argument of every kind, in order.
VL_COMMAND_SYNC(zz_test_args) {
  vl::Json out = vl::Json::object();
  out["text"] = inv.text("text");
  out["port"] = inv.u16("port");
  out["n32"] = inv.u32("n32");
  out["n64"] = inv.u64("n64");
  out["flag"] = inv.boolean("flag");
  out["bytes"] = inv.bytes("bytes");
  out["ports"] = inv.u16_list("ports");
  out["names"] = inv.text_list("names");
  auto rec = inv.arg<Sample>("rec");
  out["rec"] = {{"name", rec.name}, {"size", rec.size ? vl::Json(*rec.size) : vl::Json(nullptr)}};
  auto maybe = inv.opt_text("maybe");
  out["maybe"] = maybe ? vl::Json(*maybe) : vl::Json(nullptr);
  return vl::ok(out);
}

vl::Json good_args() {
  return {{"text", "a"},   {"port", 65535},       {"n32", 4294967295ull}, {"n64", 1},
          {"flag", true},  {"bytes", {0, 255}},   {"ports", {22, 80}},    {"names", {"x"}},
          {"rec", {{"name", "r"}, {"size", 3}}}};
}

TEST(Dispatcher, ReadsEveryArgumentKindAndKeepsKeyOrder) {
  vl::test::TestApp t;
  auto args = good_args();
  args["debug"] = true;  // unknown keys are ignored
  auto out = t.call("zz_test_args", args);
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json().dump(),
            R"({"text":"a","port":65535,"n32":4294967295,"n64":1,"flag":true,"bytes":[0,255],"ports":[22,80],)"
            R"("names":["x"],"rec":{"name":"r","size":3},"maybe":null})");
  // A record may also come as an array of its fields in order; null optional reads as absent.
  args["rec"] = {"r2", nullptr};
  args["maybe"] = nullptr;
  out = t.call("zz_test_args", args);
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json()["rec"].dump(), R"({"name":"r2","size":null})");
}

TEST(Dispatcher, ArgumentErrorsNameTheCommandAndKey) {
  struct Case {
    const char* key;
    vl::Json value;  // null-object sentinel: remove the key
    bool remove;
    std::string expected;
  };
  const std::string cmd = "zz_test_args";
  std::vector<Case> cases = {
      {"text", nullptr, true, "command zz_test_args missing required key text"},
      {"port", 70000, false, "invalid args `port` for command `zz_test_args`: invalid value: integer `70000`, expected u16"},
      {"port", "22", false, "invalid args `port` for command `zz_test_args`: invalid type: string \"22\", expected u16"},
      {"n32", -1, false, "invalid args `n32` for command `zz_test_args`: invalid value: integer `-1`, expected u32"},
      {"n64", 1.5, false, "invalid args `n64` for command `zz_test_args`: invalid type: floating point `1.5`, expected u64"},
      {"flag", 1, false, "invalid args `flag` for command `zz_test_args`: invalid type: integer `1`, expected a boolean"},
      {"bytes", {1, 256}, false, "invalid args `bytes` for command `zz_test_args`: invalid value: integer `256`, expected u8"},
      {"ports", "22", false, "invalid args `ports` for command `zz_test_args`: invalid type: string \"22\", expected a sequence"},
      {"rec", {{"size", 1}}, false, "invalid args `rec` for command `zz_test_args`: missing field `name`"},
      {"rec", 5, false, "invalid args `rec` for command `zz_test_args`: invalid type: integer `5`, expected struct Sample"},
      // A null required value is a type error, not a missing key.
      {"text", nullptr, false, "invalid args `text` for command `zz_test_args`: invalid type: null, expected a string"},
  };
  vl::test::TestApp t;
  for (const auto& c : cases) {
    auto args = good_args();
    if (c.remove)
      args.erase(c.key);
    else
      args[c.key] = c.value;
    auto out = t.call(cmd, args);
    EXPECT_FALSE(out.ok()) << c.key;
    EXPECT_EQ(out.error_text(), c.expected);
  }
  // The first failing argument in reading order wins.
  auto args = good_args();
  args.erase("flag");
  args["port"] = -5;
  EXPECT_EQ(t.call(cmd, args).error_text(),
            "invalid args `port` for command `zz_test_args`: invalid value: integer `-5`, expected u16");
}

TEST(Dispatcher, DuplicateKeysAreRefused) {
  vl::test::TestApp t;
  auto out = t.call_text("zz_test_args", R"({"text":"a","text":"b"})");
  EXPECT_EQ(out.error_text(), "invalid args `text` for command `zz_test_args`: duplicate field `text`");
  // Also inside a nested record.
  out = t.call_text("start_ping", R"({"options":{"host":"a","count":1,"count":2}})");
  EXPECT_EQ(out.error_text(), "invalid args `count` for command `start_ping`: duplicate field `count`");
}

TEST(Dispatcher, NamesMatchExactly) {
  vl::test::TestApp t;
  EXPECT_TRUE(t.call("stop_ping").ok());
  for (std::string bad : {std::string("Stop_ping"), std::string("stop_ping "), std::string("stop_pin"),
                          std::string("STOP_PING"), std::string(), std::string("stop_ping\0x", 11)}) {
    auto out = t.call(bad);
    EXPECT_EQ(out.error_text(), "Command " + bad + " not found");
  }
}

TEST(Dispatcher, AsyncCommandsRunSideBySide) {
  vl::test::TestApp t;
  // Two asynchronous calls issued back to back each get their own answer.
  auto a = std::async(std::launch::async, [&] { return t.call("start_ping", {{"options", {{"host", "  "}}}}); });
  auto b = std::async(std::launch::async, [&] { return t.call("start_ping", {{"options", {{"host", ""}}}}); });
  EXPECT_EQ(a.get().error_text(), "Host is required");
  EXPECT_EQ(b.get().error_text(), "Host is required");
}

}  // namespace
