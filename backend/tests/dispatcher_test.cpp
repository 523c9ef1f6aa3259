#include "lib/command.hpp"
#include "lib/states.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <asio.hpp>
#include <poll.h>

#include <filesystem>
#include <atomic>
#include <future>
#include <stdexcept>
#include <set>
#include <string_view>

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

// Commands of the test program whose bodies fail in every way a body can, one of each run kind:
// `what` chooses a standard exception, a value that is no exception class at all, or an
// argument error.
struct NotAnException {
  int code;
};
vl::Outcome throw_as(vl::Invocation& inv) {
  auto what = inv.text("what");
  if (what == "standard") throw std::out_of_range("index 7 past the end");
  if (what == "value") throw NotAnException{7};
  if (what == "int") throw 42;
  return vl::ok(what);
}
VL_COMMAND_SYNC(zz_test_throw_sync) { return throw_as(inv); }
VL_COMMAND_BLOCKING(zz_test_throw_blocking) { return throw_as(inv); }
VL_COMMAND_ASYNC(zz_test_throw_async) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);  // fails after a suspension
  co_return throw_as(inv);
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
  // Inside a record the error belongs to the argument that holds it, at any depth.
  out = t.call_text("start_ping", R"({"options":{"host":"a","count":1,"count":2}})");
  EXPECT_EQ(out.error_text(), "invalid args `options` for command `start_ping`: duplicate field `count`");
  out = t.call_text("vc_reachability", R"({"targets":[{"id":"a","id":"b"}]})");
  EXPECT_EQ(out.error_text(), "invalid args `targets` for command `vc_reachability`: duplicate field `id`");
}

// Nesting is bounded while the text is read. The deep value comes first and keys follow it, so
// a reader that built the value would also copy it each time the payload object grows.
TEST(Dispatcher, DeepNestingIsRefusedWhileReading) {
  const std::size_t limit = vl::kJsonDepthLimit;
  struct Case {
    std::size_t levels;  // of the whole payload, whose object is the first level
    bool accepted;
  } cases[] = {{limit - 1, true}, {limit, true}, {limit + 1, false}, {100000, false}};
  vl::test::TestApp t;
  for (const auto& c : cases) {
    std::string text = R"({"deep":)" + vl::test::nested_arrays(c.levels - 1) + "," + good_args().dump().substr(1);
    auto out = t.call_text("zz_test_args", text);
    if (c.accepted) {
      EXPECT_TRUE(out.ok()) << c.levels << ": " << out.error_text();
    } else {
      EXPECT_EQ(out.error_text(), "invalid args for command `zz_test_args`: nested too deeply: more than " +
                                      std::to_string(limit) + " levels")
          << c.levels;
    }
  }
}

// A text that is not whole JSON is refused with the reader's own words, and nested objects count
// toward the depth bound as arrays do.
TEST(Dispatcher, BrokenTextsAndDeepObjectsAreRefused) {
  vl::test::TestApp t;
  for (const char* text : {R"({"text":"a",)", R"({"text":)", "{", R"({"text":"a"} x)"}) {
    EXPECT_TRUE(t.call_text("zz_test_args", text)
                    .error_text()
                    .starts_with("invalid args for command `zz_test_args`: [json.exception.parse_error"))
        << text;
  }
  const std::size_t limit = vl::kJsonDepthLimit;
  for (std::size_t levels : {limit, limit + 1}) {  // of the whole payload, whose object is the first level
    std::string deep;
    for (std::size_t i = 1; i < levels; ++i) deep += R"({"a":)";
    deep += "1" + std::string(levels - 1, '}');
    auto out = t.call_text("zz_test_args", R"({"deep":)" + deep + "," + good_args().dump().substr(1));
    if (levels == limit) {
      EXPECT_TRUE(out.ok()) << out.error_text();
    } else {
      EXPECT_EQ(out.error_text(), "invalid args for command `zz_test_args`: nested too deeply: more than " +
                                      std::to_string(limit) + " levels");
    }
  }
}

// A record given as an array holds exactly its own fields. An array of the record's own length
// is read to its end (its last value, of the wrong type, is what fails); a shorter or longer one,
// of valid values, is refused for its length.
TEST(Dispatcher, RecordArraysHoldExactlyTheirFields) {
  struct Record {
    const char* command;
    const char* key;
    const char* type;
    vl::Json others;            // the command's other arguments
    std::vector<vl::Json> fields;  // valid values, in order
    vl::Json wrong_last;           // a value of the wrong type for the last field, and its error
    std::string wrong_last_error;
  };
  const std::vector<Record> records = {
      {"save_connection", "connection", "ConnectionInput", vl::Json::object(),
       {nullptr, "n", "ssh", "h", 22, "u", "none"}, 5, "invalid type: integer `5`, expected a string"},
      {"start_ping", "options", "PingOptions", vl::Json::object(), {"127.0.0.1", 1, 56}, "x",
       "invalid type: string \"x\", expected u32"},
      {"start_traceroute", "options", "TracerouteOptions", vl::Json::object(), {"127.0.0.1"}, 5,
       "invalid type: integer `5`, expected a string"},
      {"start_mtr", "options", "MtrOptions", {{"target", "127.0.0.1"}}, {"icmp", 30, false, false, "lo"}, 5,
       "invalid type: integer `5`, expected a string"},
      {"vc_reachability", "targets", "Endpoint", vl::Json::object(), {"a", "b", "127.0.0.1", 1, "tcp"}, 5,
       "invalid type: integer `5`, expected a string"},
      {"apply_fix", "req", "FixRequest", vl::Json::object(), {"flush_dns", nullptr, nullptr, {"1.1.1.1"}}, 5,
       "invalid type: integer `5`, expected a sequence"},
  };
  vl::test::TestApp t;
  for (const auto& r : records) {
    const std::size_t n = r.fields.size();
    for (std::size_t len : {std::size_t{0}, n - 1, n, n + 1}) {
      vl::Json array = vl::Json::array();
      for (std::size_t i = 0; i < len; ++i) array.push_back(i < n ? r.fields[i] : vl::Json(nullptr));
      if (len == n) array.back() = r.wrong_last;
      vl::Json args = r.others;
      args[r.key] = std::string_view(r.key) == "targets" ? vl::Json::array({array}) : array;
      std::string prefix = "invalid args `" + std::string(r.key) + "` for command `" + r.command + "`: ";
      std::string expected =
          len == n ? r.wrong_last_error
                   : "invalid length " + std::to_string(len) + ", expected struct " + r.type + " with " +
                         std::to_string(n) + " elements";
      EXPECT_EQ(t.call(r.command, args).error_text(), prefix + expected) << r.command << " " << len;
    }
  }
}

// A text that names a host, path, address, interface, device or program argument is refused
// where it is read when it holds a NUL, which would cut it short as a C string ("127.0.0.1\0.x"
// would act on 127.0.0.1); a host also when it holds a control character.
TEST(Dispatcher, TextsThatLeaveTheProgramRefuseNul) {
  using namespace std::string_literals;
  const std::string host = "127.0.0.1\0.not-this-host"s;
  const std::string host_crlf = "127.0.0.1\r\nX-Injected: 1";
  const std::string dir = vl::test::TempDir().path().string();  // removed at once: never written
  const std::string want_host = "a host name or address without control characters";
  struct Case {
    const char* command;
    vl::Json args;
    const char* key;
    std::string text;  // the refused text
    std::string want;
  };
  const std::vector<Case> cases = {
      {"ping_check", {{"host", host}}, "host", host, want_host},
      {"ping_check", {{"host", host_crlf}}, "host", host_crlf, want_host},
      {"start_ping", {{"options", {{"host", host}}}}, "options", host, want_host},
      {"start_ping", {{"options", {host, 1, 56}}}, "options", host, want_host},
      {"start_traceroute", {{"options", {{"host", host}}}}, "options", host, want_host},
      {"start_mtr", {{"target", host}, {"options", vl::Json::object()}}, "target", host, want_host},
      {"start_mtr", {{"target", "127.0.0.1"}, {"options", {{"interfaceName", "lo\0x"s}}}}, "options", "lo\0x"s,
       "an interface name without NUL characters"},
      {"port_scan", {{"target", host}, {"ports", {80}}}, "target", host, want_host},
      {"subnet_sweep", {{"cidr", "127.0.0.1\0/24"s}, {"ports", {80}}}, "cidr", "127.0.0.1\0/24"s, want_host},
      {"tls_inspect", {{"host", host}, {"port", 443}}, "host", host, want_host},
      {"dns_lookup", {{"host", "a.test\0b"s}, {"record", "A"}}, "host", "a.test\0b"s, want_host},
      {"dns_lookup", {{"host", "a.test"}, {"record", "A"}, {"server", host}}, "server", host, want_host},
      {"whois_lookup", {{"query", host_crlf}}, "query", host_crlf, want_host},
      {"geoip_lookup", {{"ip", host}}, "ip", host, want_host},
      {"beam_pull_payload", {{"ip", host}, {"port", 1}}, "ip", host, want_host},
      {"vc_stun_probe", {{"servers", {"127.0.0.1:3478", host}}, {"count", 1}}, "servers", host, want_host},
      {"vc_reachability", {{"targets", {{{"id", "a"}, {"label", "b"}, {"host", host}, {"port", 1}, {"proto", "tcp"}}}}},
       "targets", host, want_host},
      {"snmp_get", {{"host", host}, {"community", "public"}, {"oids", {"1.3.6.1.2.1.1.5.0"}}}, "host", host, want_host},
      {"snmp_walk", {{"host", host}, {"community", "public"}, {"oid", "1.3.6.1.2.1.1"}}, "host", host, want_host},
      {"wake_on_lan", {{"mac", "00:11:22:33:44:55"}, {"broadcast", host}}, "broadcast", host, want_host},
      {"save_connection", {{"connection", {{"name", "n"}, {"protocol", "ssh"}, {"host", host}, {"port", 22},
                                           {"username", "u"}, {"authKind", "none"}}}},
       "connection", host, want_host},
      {"apply_fix", {{"req", {{"fixId", "flush_dns"}, {"resolvers", {"1.1.1.1", host_crlf}}}}}, "req", host_crlf,
       want_host},
      {"apply_fix", {{"req", {{"fixId", "flush_dns"}, {"interface", "eth0\0x"s}}}}, "req", "eth0\0x"s,
       "an interface name without NUL characters"},
      {"start_discovery", {{"interface", "lo\0x"s}}, "interface", "lo\0x"s, "an interface name without NUL characters"},
      {"export_vault", {{"dest", dir + "/copy.db\0.txt"s}}, "dest", dir + "/copy.db\0.txt"s,
       "a path without NUL characters"},
      {"import_vault", {{"src", dir + "/copy.db\0.txt"s}}, "src", dir + "/copy.db\0.txt"s,
       "a path without NUL characters"},
      {"tftp_start", {{"dir", dir + "\0/does-not-exist"s}, {"port", 0}, {"writable", false}}, "dir",
       dir + "\0/does-not-exist"s, "a path without NUL characters"},
      {"save_text_file", {{"filename", "a.txt\0.desktop"s}, {"contents", ""}}, "filename", "a.txt\0.desktop"s,
       "a path without NUL characters"},
      {"save_binary_file", {{"filename", "a.bin\0.desktop"s}, {"data", {1}}}, "filename", "a.bin\0.desktop"s,
       "a path without NUL characters"},
      {"terminal_connect_serial", {{"paneId", "p"}, {"path", "/dev/null\0/ttyS0"s}, {"baud", 9600}}, "path",
       "/dev/null\0/ttyS0"s, "a device path without NUL characters"},
      {"run_ssh_backup", {{"connectionId", "c"}, {"command", "show running-config\0; reload"s}}, "command",
       "show running-config\0; reload"s, "a program argument without NUL characters"},
  };
  vl::test::TestApp t;
  for (const auto& c : cases) {
    EXPECT_EQ(t.call(c.command, c.args).error_text(),
              "invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: invalid value: string " +
                  vl::Json(c.text).dump() + ", expected " + c.want)
        << c.command << " " << c.key;
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// The byte rules themselves. Hosts may keep white space at either end, which the commands that
// take them trim; a control character anywhere else is refused.
TEST(Dispatcher, TextUseRules) {
  using namespace std::string_literals;
  using vl::TextUse;
  struct Case {
    std::string text;
    TextUse use;
    bool accepted;
  } cases[] = {
      {"example.test", TextUse::Host, true},
      {" \t example.test\r\n", TextUse::Host, true},
      {"\xC2\x85" "example.test\xC2\x85", TextUse::Host, true},  // NEL, white space
      {"b\xC3\xBC" "cher.test", TextUse::Host, true},
      {"exa\tmple.test", TextUse::Host, false},
      {"example.test\x01", TextUse::Host, false},
      {"example.test\x7F", TextUse::Host, false},
      {"exa\xC2\x9Bmple.test", TextUse::Host, false},  // C1 control
      {"example.test\n\0"s, TextUse::Host, false},
      {"\r\nexample.test", TextUse::Host, true},
      {"\x0E" "example.test", TextUse::Host, false},  // the byte after carriage return is no space
      {"\t\x01" "example.test", TextUse::Host, false},
      {"example.test\xC2\x9B", TextUse::Host, false},  // C1 control as the last two bytes
      {"\xC2\xA9\xC4\x80\xE2\x82\xAC.test", TextUse::Host, true},  // continuation bytes 0x80-0x9F after other leads
      {"https://a.test/p q", TextUse::Url, true},
      {"https://a.test/\n", TextUse::Url, false},
      {"\x01https://a.test/", TextUse::Url, false},
      {"\x01" "example.test", TextUse::Host, false},
      {"example.test\t", TextUse::Host, true},
      {"example.test\t ", TextUse::Host, true},
      {" \x01" "example.test", TextUse::Host, false},
      {"example.test \x01", TextUse::Host, false},
      {"", TextUse::Host, true},  // the commands refuse an empty host themselves
      {"example.test\x0E", TextUse::Host, false},
      {"example.test\x01\xC2\x85", TextUse::Host, false},  // trimming the NEL leaves the control last
      {"\xC2\x9B" "example.test", TextUse::Host, false},  // a C1 control is not white space
      {"/tmp/a\tb\nc", TextUse::Path, true},  // file names may hold any byte but NUL
      {"/tmp/a\0b"s, TextUse::Path, false},
      {"eth0", TextUse::Interface, true},
      {"\0"s, TextUse::Interface, false},
      {"\0"s, TextUse::Device, false},
      {"line one\nline two", TextUse::ProgramArg, true},
      {"a\0b"s, TextUse::ProgramArg, false},
  };
  for (const auto& c : cases) {
    bool accepted = true;
    try {
      vl::check_text(c.text, c.use);
    } catch (const vl::ValueError&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << vl::Json(c.text).dump();
  }
}

// Every command of the interface, and whether it answers on the dispatcher thread (true) or as a
// task (false).
TEST(Dispatcher, CommandTableIsCompleteWithItsRunKinds) {
  const std::vector<std::pair<std::string_view, bool>> table = {
      {"is_npcap_available", true},
      {"list_interfaces", true},
      {"install_npcap", false},
      {"fix_bpf_permissions", false},
      {"save_text_file", false},
      {"save_binary_file", false},
      {"copy_text", false},
      {"print_page", true},
      {"open_privacy_settings", true},
      {"check_permission", true},
      {"request_permission", true},
      {"start_ping", false},
      {"stop_ping", true},
      {"ping_check", false},
      {"start_traceroute", false},
      {"stop_traceroute", true},
      {"start_mtr", false},
      {"stop_mtr", true},
      {"start_discovery", true},
      {"stop_discovery", true},
      {"port_scan", false},
      {"parse_ports_spec", true},
      {"subnet_sweep", false},
      {"lan_discover", false},
      {"dhcp_probe", false},
      {"wake_on_lan", true},
      {"fix_icmp_firewall", false},
      {"check_icmp_firewall", false},
      {"dns_lookup", false},
      {"whois_lookup", false},
      {"geoip_lookup", false},
      {"tls_inspect", false},
      {"vc_stun_probe", false},
      {"vc_reachability", false},
      {"vc_link_quality", false},
      {"snmp_get", false},
      {"snmp_walk", false},
      {"health_check", false},
      {"apply_fix", false},
      {"wifi_scan", false},
      {"vault_status", false},
      {"vault_init", false},
      {"vault_unlock", false},
      {"vault_lock", false},
      {"list_connections", false},
      {"save_connection", false},
      {"delete_connection", false},
      {"save_backup", false},
      {"list_backups", false},
      {"delete_backup", false},
      {"run_ssh_backup", false},
      {"export_vault", false},
      {"import_vault", false},
      {"vault_export_dialog", false},
      {"vault_import_dialog", false},
      {"vault_restore", false},
      {"terminal_connect", true},
      {"terminal_connect_serial", true},
      {"terminal_write", true},
      {"terminal_resize", true},
      {"terminal_view", true},
      {"terminal_ack", true},
      {"terminal_disconnect", true},
      {"terminal_status", true},
      {"list_serial_ports", false},
      {"generate_ssh_key", false},
      {"tftp_start", false},
      {"tftp_stop", true},
      {"syslog_start", false},
      {"syslog_stop", true},
      {"beam_start_share", true},
      {"beam_stop_share", true},
      {"beam_listen_nearby", true},
      {"beam_stop_listening", true},
      {"beam_pull_payload", false},
  };
  ASSERT_EQ(table.size(), 75u);
  std::set<std::string_view> expected;
  for (auto [name, sync] : table) {
    expected.insert(name);
    const vl::CommandSpec* spec = vl::find_command(name);
    ASSERT_NE(spec, nullptr) << name << " is not registered";
    EXPECT_EQ(spec->runs == vl::Runs::Sync, sync) << name;
    // Unknown names of these lengths are refused without a comparison.
    EXPECT_TRUE(name.size() >= 8 && name.size() <= 23 && name.size() != 20 && name.size() != 22) << name;
  }
  std::set<std::string_view> registered;
  for (auto name : vl::command_names())
    if (!name.starts_with("zz_test")) registered.insert(name);  // commands of this test program
  EXPECT_EQ(registered, expected);
}

// Argument errors of real commands end the call before the body touches anything.
TEST(Dispatcher, ArgumentErrorsOfTableCommands) {
  struct Case {
    const char* command;
    vl::Json args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"terminal_resize", {{"paneId", "p"}, {"cols", 80}}, "command terminal_resize missing required key rows"},
      {"wake_on_lan", {{"broadcast", nullptr}}, "command wake_on_lan missing required key mac"},
      {"tls_inspect", {{"host", "localhost"}, {"port", 70000}},
       "invalid args `port` for command `tls_inspect`: invalid value: integer `70000`, expected u16"},
      {"tls_inspect", {{"host", "localhost"}, {"port", "443"}},
       "invalid args `port` for command `tls_inspect`: invalid type: string \"443\", expected u16"},
      {"save_connection", {{"connection", {{"protocol", "ssh"}, {"host", "h"}, {"port", 22}}}},
       "invalid args `connection` for command `save_connection`: missing field `name`"},
      {"save_binary_file", {{"filename", "a.bin"}, {"data", {1, 256}}},
       "invalid args `data` for command `save_binary_file`: invalid value: integer `256`, expected u8"},
      {"start_mtr", {{"options", vl::Json::object()}}, "command start_mtr missing required key target"},
      // Secrets are read apart from other arguments, with the same failures.
      {"vault_unlock", vl::Json::object(), "command vault_unlock missing required key master"},
      {"vault_unlock", {{"master", 12}},
       "invalid args `master` for command `vault_unlock`: invalid type: integer `12`, expected a string"},
  };
  vl::test::TestApp t;
  for (const auto& c : cases) EXPECT_EQ(t.call(c.command, c.args).error_text(), c.expected) << c.command;
  EXPECT_FALSE(std::filesystem::exists(t.app().data_dir() / "vault.db"));
}

TEST(Dispatcher, TenManagedStatesStartIdle) {
  vl::test::TestApp t;
  vl::App& app = t.app();
  EXPECT_EQ(app.state<vl::MtrManager>().slot.generation(), 0u);
  EXPECT_EQ(app.state<vl::DiscoveryManager>().slot.generation(), 0u);
  EXPECT_EQ(app.state<vl::PingManager>().slot.generation(), 0u);
  EXPECT_EQ(app.state<vl::TracerouteManager>().slot.generation(), 0u);
  EXPECT_FALSE(app.state<vl::VaultState>().unlocked.has_value());
  EXPECT_FALSE(app.state<vl::GeoState>().db.has_value());
  EXPECT_FALSE(app.state<vl::BeamState>().share_stop_tx.has_value());
  EXPECT_FALSE(app.state<vl::BeamState>().listen_stop_tx.has_value());
  EXPECT_FALSE(app.state<vl::TftpState>().stop_tx.has_value());
  EXPECT_FALSE(app.state<vl::SyslogState>().stop_tx.has_value());
  EXPECT_TRUE(app.has_state<vl::TerminalState>());
  // No two managers share a counter: a start of one leaves the others at 0.
  vl::begin_session(app.state<vl::PingManager>().slot);
  EXPECT_EQ(app.state<vl::PingManager>().slot.generation(), 1u);
  EXPECT_EQ(app.state<vl::TracerouteManager>().slot.generation(), 0u);
  EXPECT_EQ(app.state<vl::MtrManager>().slot.generation(), 0u);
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

TEST(Dispatcher, EveryFailureOfABodyIsAnsweredOnce) {
  // Each call is answered exactly once, by every run kind, whatever its body throws; the program
  // goes on and answers the next call.
  struct Case {
    std::string what, answer;  // the answer's error text, with {} for the command's name
    bool ok = false;
  };
  const std::vector<Case> cases = {
      {"value", "command {} failed with an unknown exception"},
      {"int", "command {} failed with an unknown exception"},
      {"standard", "command {} failed: index 7 past the end"},
      {"none", "none", true},
  };
  vl::test::TestApp t;
  std::vector<std::shared_ptr<std::atomic<int>>> counts;
  {
    vl::Dispatcher dispatcher(t.app());
    for (std::string name : {"zz_test_throw_sync", "zz_test_throw_blocking", "zz_test_throw_async"}) {
      for (const auto& c : cases) {
        auto answers = counts.emplace_back(std::make_shared<std::atomic<int>>(0));
        auto first = std::make_shared<std::promise<vl::Outcome>>();
        vl::Request req;
        req.name = name;
        req.payload = {{"what", c.what}};
        req.window = vl::CallingWindow{"main", true};
        req.respond = [answers, first](const vl::Outcome& o) {
          if (answers->fetch_add(1) == 0) first->set_value(o);
        };
        auto future = first->get_future();
        ASSERT_TRUE(dispatcher.invoke(req));
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name << " " << c.what;
        auto out = future.get();
        std::string expected = c.answer;
        if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, name);
        EXPECT_EQ(out.ok(), c.ok) << name << " " << c.what;
        EXPECT_EQ(c.ok ? out.json().get<std::string>() : out.error_text(), expected) << name << " " << c.what;
      }
    }
  }
  // An argument error keeps its own text.
  EXPECT_EQ(t.call("zz_test_throw_async").error_text(), "command zz_test_throw_async missing required key what");
  // Once everything has run to its end, no call was answered twice.
  t.app().shutdown();
  for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i]->load(), 1) << "call " << i;
}

// Commands that wait (asynchronous ones on the runtime, blocking ones on their pool) run side by
// side: a pull from a sender that never sends holds up none of the calls issued after it.
TEST(Dispatcher, AsyncCommandsRunSideBySide) {
  using namespace std::chrono_literals;
  vl::test::TestApp t;
  asio::io_context io;
  const auto loopback = asio::ip::make_address("127.0.0.1");
  // The kernel takes the connection into the backlog; nobody accepts it or writes.
  asio::ip::tcp::acceptor silent(io, {loopback, 0});
  const std::uint16_t silent_port = silent.local_endpoint().port();
  std::uint16_t closed_port = 0;
  {
    asio::ip::tcp::acceptor gone(io, {loopback, 0});
    closed_port = gone.local_endpoint().port();
  }
  auto waiting = std::async(std::launch::async, [&] {
    return t.call("beam_pull_payload", {{"ip", "127.0.0.1"}, {"port", silent_port}});
  });
  pollfd connected{silent.native_handle(), POLLIN, 0};  // the pull's connection is in the backlog
  ASSERT_EQ(::poll(&connected, 1, 10000), 1);

  auto a = std::async(std::launch::async, [&] { return t.call("start_ping", {{"options", {{"host", "  "}}}}, 5s); });
  auto b = std::async(std::launch::async, [&] { return t.call("start_ping", {{"options", {{"host", ""}}}}, 5s); });
  auto refused = t.call("beam_pull_payload", {{"ip", "127.0.0.1"}, {"port", closed_port}}, 5s);
  EXPECT_EQ(a.get().error_text(), "Host is required");
  EXPECT_EQ(b.get().error_text(), "Host is required");
  EXPECT_EQ(refused.error_text(),
            "failed to connect to sender at 127.0.0.1:" + std::to_string(closed_port) + ": Connection refused");
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the first pull still waits for its sender";

  silent.close();  // the connection nobody accepted is reset
  EXPECT_EQ(waiting.get().error_text(), "failed to read payload from sender: Connection reset by peer");
}

}  // namespace
