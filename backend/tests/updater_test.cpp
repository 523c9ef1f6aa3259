#include "support/minisign_signer.hpp"
#include "support/test_app.hpp"
#include "platform/process.hpp"
#include "updater/updater.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using vl::test::MinisignSigner;
using vl::test::SignOptions;

std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::istringstream in(text);
  std::string out, cur;
  for (int i = 0; std::getline(in, cur); ++i) out += (i == index ? line : cur) + "\n";
  return out;
}

std::string line_of(const std::string& text, int index) {
  std::istringstream in(text);
  std::string cur;
  for (int i = 0; std::getline(in, cur); ++i)
    if (i == index) return cur;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Signatures

TEST(UpdaterSignature, VerifiesOnlyIntactSignaturesOfTheConfiguredKey) {
  MinisignSigner key, other;
  const std::string data = "\x7f" "ELF new program bytes\n";
  const std::string legacy = key.sign(data);
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    const char* error;  // nullptr: must verify
  } cases[] = {
      {"good legacy", legacy, data, nullptr},
      {"good prehashed", key.sign(data, {.prehashed = true}), data, nullptr},
      {"good with CRLF line ends", replace_line(legacy, 0, line_of(legacy, 0) + "\r"), data, nullptr},
      {"empty file", key.sign(""), "", nullptr},
      {"tampered file, legacy", legacy, data + "x", "does not match the file"},
      {"tampered file, prehashed", key.sign(data, {.prehashed = true}), "E" + data.substr(1), "does not match the file"},
      {"legacy signature read as prehashed", [&] {
         auto raw = *vl::base64_decode_strict(line_of(legacy, 1));
         raw[1] = 'D';
         return replace_line(legacy, 1, vl::base64_encode(raw));
       }(), data, "does not match the file"},
      {"tampered trusted comment", replace_line(legacy, 2, "trusted comment: timestamp:1767225601\tfile:vorlinde"), data,
       "trusted comment signature does not match"},
      {"trusted comment signed by another key", [&] {
         return replace_line(legacy, 3, line_of(other.sign(data, {.key_id = key.key_id()}), 3));
       }(), data, "trusted comment signature does not match"},
      {"wrong key id", key.sign(data, {.key_id = std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}}), data,
       "different key"},
      {"another key claiming our key id", other.sign(data, {.key_id = key.key_id()}), data, "does not match the file"},
      {"malformed Base64 signature", replace_line(legacy, 1, "*" + line_of(legacy, 1).substr(1)), data, "not valid Base64"},
      {"malformed Base64 global signature", replace_line(legacy, 3, line_of(legacy, 3) + "A"), data, "not valid Base64"},
      {"unknown algorithm", [&] {
         auto raw = *vl::base64_decode_strict(line_of(legacy, 1));
         raw[1] = 'x';
         return replace_line(legacy, 1, vl::base64_encode(raw));
       }(), data, "algorithm"},
      {"short signature", replace_line(legacy, 1, vl::base64_encode("Ed12345678" + std::string(63, 'a'))), data,
       "wrong length"},
      {"missing trusted comment", replace_line(legacy, 2, "comment: x"), data, "minisign format"},
      {"three lines only", legacy.substr(0, legacy.rfind('\n', legacy.size() - 2) + 1), data, "minisign format"},
      {"empty", "", data, "minisign format"},
  };
  for (const auto& c : cases) {
    std::string error;
    bool ok = vl::minisign_verify(key.public_key_config(), c.signature, c.data, &error);
    if (!c.error) {
      EXPECT_TRUE(ok) << c.name << ": " << error;
    } else {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
  }
}

TEST(UpdaterSignature, ReadsPublicKeyForms) {
  MinisignSigner key;
  const std::string file = key.public_key_file();
  const std::string line = line_of(file, 1);
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"configuration form", key.public_key_config(), nullptr},
      {"key file", file, nullptr},
      {"bare key line", line, nullptr},
      {"malformed Base64", line.substr(0, 20) + "!" + line.substr(21), "not valid Base64"},
      {"white space inside", line.substr(0, 20) + " " + line.substr(21), "not valid Base64"},
      {"non-canonical padding bits", line.substr(0, line.size() - 2) + "B=", "not valid Base64"},
      {"short key", vl::base64_encode("Ed" + std::string(30, 'k')), "wrong length"},
      {"not Ed25519", vl::base64_encode("Rs" + std::string(40, 'k')), "not an Ed25519"},
      {"comment without key", vl::base64_encode("untrusted comment: x\n"), "minisign format"},
      {"empty", "", "wrong length"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto parsed = vl::parse_minisign_public_key(c.text, &error);
    if (!c.error) {
      ASSERT_TRUE(parsed) << c.name << ": " << error;
      EXPECT_EQ(parsed->key_id, key.key_id()) << c.name;
    } else {
      EXPECT_FALSE(parsed) << c.name;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
  }
  // The configured form is the documented 152-character Base64 text of a 114-byte file.
  EXPECT_EQ(key.public_key_config().size(), 152u);
  EXPECT_EQ(file.size(), 114u);
}

// ---------------------------------------------------------------------------------------------
// Versions

TEST(UpdaterVersion, ComparesBySemanticVersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"0.1.53", "0.1.53", 0},     {"0.1.54", "0.1.53", 1},          {"0.2.0", "0.1.99", 1},
      {"1.0.0", "0.99.99", 1},     {"0.1.10", "0.1.9", 1},           {"v0.2.0", "0.2.0", 0},
      {"1.0.0", "1.0.0-rc.1", 1},  {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},        {"1.0.0+build.5", "1.0.0+build.9", 0},
      {"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
  };
  for (const auto& c : cases) {
    auto a = vl::parse_semver(c.a), b = vl::parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    int got = vl::compare_semver(*a, *b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(-((got > 0) - (got < 0)), (vl::compare_semver(*b, *a) > 0) - (vl::compare_semver(*b, *a) < 0));
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.-3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                          "1.2.3+", "1.2.3-a_b", " 1.2.3", "V1.2.3", "18446744073709551616.0.0", "1.2.x"})
    EXPECT_FALSE(vl::parse_semver(bad)) << '"' << bad << '"';
}

// ---------------------------------------------------------------------------------------------
// Check, download and install against a local HTTPS server

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vl-updater-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// `openssl s_server -WWW` on loopback, serving files from its own folder with a certificate
// made for 127.0.0.1.
class HttpsServer {
 public:
  HttpsServer() {
    cert_ = dir_.path / "cert.pem";
    auto key = dir_.path / "key.pem";
    std::string error;
    auto made = vl::run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes", "-keyout", key.string(), "-out", cert_.string(), "-days", "2", "-subj",
                                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                                std::chrono::seconds(30), &error);
    if (!made || made->exit_code != 0) throw std::runtime_error("cannot make a certificate: " + error);
    root_ = dir_.path / "www";
    fs::create_directories(root_);
    vl::SpawnOptions opts;
    opts.stderr_mode = vl::ChildOutput::Null;
    // s_server serves paths relative to its working folder.
    auto child = vl::ChildProcess::spawn(
        {"/bin/sh", "-c", "cd \"$0\" && exec openssl s_server -WWW -accept 127.0.0.1:0 -cert \"$1\" -key \"$2\"",
         root_.string(), cert_.string(), key.string()},
        opts, &error);
    if (!child) throw std::runtime_error("cannot start openssl s_server: " + error);
    server_ = std::move(*child);
    out_ = server_.take_stdout();
    vl::read_output_lines(out_.get(), [&](std::string_view line) {
      if (line.rfind("ACCEPT 127.0.0.1:", 0) != 0) return true;
      port_ = std::stoi(std::string(line.substr(17)));
      return false;
    });
    if (port_ == 0) throw std::runtime_error("openssl s_server did not start");
  }

  const fs::path& cert() const { return cert_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  void put(const std::string& path, const std::string& bytes) const { write_file(root_ / path.substr(1), bytes); }

 private:
  TempDir dir_;
  fs::path cert_, root_;
  vl::ChildProcess server_;
  vl::UniqueFd out_;
  int port_ = 0;
};

constexpr const char* kManifestPath = "/storage/v1/object/public/releases/latest.json";

TEST(UpdaterInstall, ReplacesARunningProgramWhichKeepsRunning) {
  TempDir dir;
  fs::path program = dir.path / "sleeper";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms(0755));
  std::string error;
  vl::SpawnOptions opts;
  opts.stdout_mode = opts.stderr_mode = vl::ChildOutput::Null;
  auto child = vl::ChildProcess::spawn({program.string(), "30"}, opts, &error);
  ASSERT_TRUE(child) << error;
  const fs::path link = "/proc/" + std::to_string(child->pid()) + "/exe";
  // The child runs the copied program once it has exec'd.
  for (int i = 0; i < 500 && vl::updater_detail::executable_from_link(link) != program; ++i) ::usleep(10000);
  ASSERT_EQ(vl::updater_detail::executable_from_link(link), program);

  vl::replace_file_atomically(program, "#!/bin/sh\necho new\n");
  EXPECT_EQ(read_file(program), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
  EXPECT_FALSE(child->try_wait()) << "the running program was disturbed";
  EXPECT_EQ(fs::read_symlink(link).string(), program.string() + " (deleted)");
  EXPECT_EQ(vl::updater_detail::executable_from_link(link), program);  // the path to start again
  child->terminate_and_reap();
}

class UpdaterRound : public ::testing::Test {
 protected:
  void SetUp() override {
    install_dir_ = work_.path / "bin";
    installed_ = install_dir_ / "vorlinde";
    write_file(installed_, old_program_);
    fs::permissions(installed_, fs::perms(0751));
    settings_.endpoint = server_.url(kManifestPath);
    settings_.public_key = key_.public_key_config();
    settings_.current_version = "0.1.53";
    settings_.install_path = installed_;
    settings_.ca_file = server_.cert();
  }

  // Publishes `package` as version `version` under its release file name, signed by `signature`
  // (by default a good one naming that file).
  vl::Json publish(const std::string& version, const std::string& package, std::optional<std::string> signature = {},
                   const std::string& target = vl::default_update_target()) {
    const std::string file = release_file(version, target);
    server_.put("/pkg/" + file, package);
    return offer(version, file, signature ? *signature : sign_as(file, package), target);
  }

  // The manifest that offers `version` as the package at /pkg/`file` with `signature`.
  vl::Json offer(const std::string& version, const std::string& file, const std::string& signature,
                 const std::string& target = vl::default_update_target()) {
    vl::Json manifest = {
        {"version", version},
        {"notes", "Faster traces"},
        {"pub_date", "2026-02-01T10:00:00Z"},
        {"platforms", {{target, {{"signature", vl::base64_encode(signature)}, {"url", server_.url("/pkg/" + file)}}}}}};
    server_.put(kManifestPath, manifest.dump());
    return manifest;
  }

  static std::string release_file(std::string version, const std::string& target = vl::default_update_target()) {
    if (!version.empty() && version[0] == 'v') version.erase(0, 1);
    return "vorlinde-" + version + "-" + target;
  }

  // A signature as `minisign -S -m <file>` makes it: the trusted comment names the file.
  std::string sign_as(const std::string& file, const std::string& package, bool prehashed = false) const {
    return key_.sign(package, {.prehashed = prehashed, .trusted_comment = "timestamp:1767225600\tfile:" + file});
  }

  // The old program is still there, unchanged, with nothing left beside it.
  void expect_untouched(const std::string& context) {
    EXPECT_EQ(read_file(installed_), old_program_) << context;
    EXPECT_EQ(fs::status(installed_).permissions(), fs::perms(0751)) << context;
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir_), fs::directory_iterator()), 1) << context;
  }

  HttpsServer server_;
  MinisignSigner key_;
  TempDir work_;
  fs::path install_dir_, installed_;
  const std::string old_program_ = "#!/bin/sh\necho old\n";
  const std::string new_program_ = std::string("\x7f" "ELF") + std::string(300000, 'n') + "end";
  vl::UpdaterSettings settings_;
};

TEST_F(UpdaterRound, ChecksDownloadsVerifiesAndReplacesTheProgram) {
  vl::Json manifest = publish("0.2.0", new_program_);
  auto update = vl::check_for_update(settings_);
  ASSERT_TRUE(update);
  vl::Json meta = vl::update_metadata_json(*update, 7);
  EXPECT_EQ(meta, (vl::Json{{"rid", 7},
                            {"currentVersion", "0.1.53"},
                            {"version", "0.2.0"},
                            {"date", "2026-02-01T10:00:00Z"},
                            {"body", "Faster traces"},
                            {"rawJson", manifest}}));

  std::vector<vl::Json> messages;
  vl::download_and_install(settings_, *update, [&](const vl::Json& m) { messages.push_back(m); });
  EXPECT_EQ(read_file(installed_), new_program_);
  EXPECT_EQ(fs::status(installed_).permissions(), fs::perms(0751));
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir_), fs::directory_iterator()), 1);

  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front()["event"], "Started");
  EXPECT_EQ(messages.back(), (vl::Json{{"event", "Finished"}}));
  std::uint64_t total = 0;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    total += messages[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, new_program_.size());
}

TEST_F(UpdaterRound, PrehashedSignatureInstallsToo) {
  publish("0.1.54", new_program_, sign_as(release_file("0.1.54"), new_program_, true));
  auto update = vl::check_for_update(settings_);
  ASSERT_TRUE(update);
  vl::download_and_install(settings_, *update);
  EXPECT_EQ(read_file(installed_), new_program_);
}

TEST_F(UpdaterRound, NoUpdateUnlessTheManifestVersionIsNewer) {
  for (const char* version : {"0.1.53", "0.1.52", "0.1.53+rebuild", "0.1.53-rc.1", "v0.0.9"}) {
    publish(version, new_program_);
    EXPECT_FALSE(vl::check_for_update(settings_)) << version;
  }
  publish("v0.1.54-rc.1", new_program_);
  settings_.current_version = "0.1.54-beta.3";
  auto update = vl::check_for_update(settings_);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "0.1.54-rc.1");
}

TEST_F(UpdaterRound, RefusesAndKeepsTheOldProgram) {
  MinisignSigner stranger;
  const std::string tampered = new_program_.substr(0, 1000) + "X" + new_program_.substr(1001);
  const std::string good_sig = sign_as(release_file("0.2.0"), new_program_);
  struct Case {
    const char* name;
    std::function<void(vl::UpdaterSettings&, vl::AvailableUpdate&)> arrange;  // after a good check
    const char* error;
  } cases[] = {
      {"package changed after signing", [&](auto&, auto&) { server_.put("/pkg/" + release_file("0.2.0"), tampered); },
       "signature does not match the file"},
      {"signed by another key", [&](auto&, auto& up) { up.signature = stranger.sign(new_program_); },
       "different key"},
      {"trusted comment altered",
       [&](auto&, auto& up) { up.signature = replace_line(good_sig, 2, "trusted comment: file:other"); },
       "trusted comment signature does not match"},
      {"configured key is another one", [&](auto& s, auto&) { s.public_key = stranger.public_key_config(); },
       "different key"},
      {"configured key malformed", [&](auto& s, auto&) { s.public_key = "not a key"; },
       "signature key is not valid"},
      {"version not newer than the running one", [&](auto&, auto& up) { up.version = "0.1.53"; },
       "is not newer than the running version 0.1.53"},
      {"package over the size bound",
       [&](auto& s, auto&) { s.max_package_bytes = new_program_.size() - 1; }, "larger than"},
      {"package missing (the server answers with an error text)",
       [&](auto&, auto& up) { up.url = server_.url("/pkg/none"); }, "signature does not match the file"},
      {"package over plain http", [&](auto&, auto& up) { up.url = "http://127.0.0.1:1/pkg"; }, "https"},
      {"install folder missing",
       [&](auto& s, auto&) { s.install_path = install_dir_ / "gone" / "vorlinde"; }, "cannot find"},
  };
  for (const auto& c : cases) {
    write_file(installed_, old_program_);
    fs::permissions(installed_, fs::perms(0751));
    publish("0.2.0", new_program_);
    auto update = vl::check_for_update(settings_);
    ASSERT_TRUE(update) << c.name;
    vl::UpdaterSettings settings = settings_;
    c.arrange(settings, *update);
    try {
      vl::download_and_install(settings, *update);
      ADD_FAILURE() << c.name << ": installed";
    } catch (const vl::CommandError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
    }
    expect_untouched(c.name);
  }
}

// The manifest is not signed: what it offers must be what the signature names. A genuinely
// signed old release offered as a newer version, and any other file signed with the same key,
// are refused with the old program kept.
TEST_F(UpdaterRound, OfferMustBeTheFileTheSignatureNames) {
  const std::string old_release = "#!/bin/sh\necho 0.1.50 with a known hole\n";
  const std::string old_file = release_file("0.1.50");
  const std::string new_file = release_file("0.2.0");
  server_.put("/pkg/" + old_file, old_release);
  struct Case {
    const char* name;
    std::function<void()> arrange;  // publishes the manifest
    const char* error;
  } cases[] = {
      {"old release, its own file and signature, offered as 99.0.0",
       [&] { offer("99.0.0", old_file, sign_as(old_file, old_release)); },
       "signature is for the file \"vorlinde-0.1.50-"},
      {"old release and its signature copied under the new version's file name",
       [&] {
         server_.put("/pkg/" + release_file("99.0.0"), old_release);
         offer("99.0.0", release_file("99.0.0"), sign_as(old_file, old_release));
       },
       "not for version 99.0.0"},
      {"the same version built for another platform",
       [&] {
         const std::string other = release_file("0.2.0", "linux-sparc");
         server_.put("/pkg/" + new_file, new_program_);
         offer("0.2.0", new_file, sign_as(other, new_program_));
       },
       "signature is for the file \"vorlinde-0.2.0-linux-sparc\""},
      {"another file signed with the release key",
       [&] {
         server_.put("/pkg/" + new_file, new_program_);
         offer("0.2.0", new_file, sign_as("vorlinde.desktop", new_program_));
       },
       "signature is for the file \"vorlinde.desktop\""},
      {"a signature that names no file",
       [&] { publish("0.2.0", new_program_, key_.sign(new_program_, {.trusted_comment = "timestamp:1767225600"})); },
       "no single named file"},
      {"a signature that names two files",
       [&] {
         publish("0.2.0", new_program_,
                 key_.sign(new_program_, {.trusted_comment = "file:" + new_file + "\tfile:" + old_file}));
       },
       "no single named file"},
      {"the signed file served from an address with another name",
       [&] {
         server_.put("/pkg/latest", new_program_);
         offer("0.2.0", "latest", sign_as(new_file, new_program_));
       },
       "address does not name the signed file"},
  };
  for (const auto& c : cases) {
    write_file(installed_, old_program_);
    fs::permissions(installed_, fs::perms(0751));
    c.arrange();
    auto update = vl::check_for_update(settings_);
    ASSERT_TRUE(update) << c.name;
    try {
      vl::download_and_install(settings_, *update);
      ADD_FAILURE() << c.name << ": installed";
    } catch (const vl::CommandError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
    }
    expect_untouched(c.name);
  }
  // Offered under its own version, the old release is not an update at all.
  offer("0.1.50", old_file, sign_as(old_file, old_release));
  EXPECT_FALSE(vl::check_for_update(settings_));
  // The newer release, named and signed as published, installs.
  publish("v0.2.0", new_program_);
  auto update = vl::check_for_update(settings_);
  ASSERT_TRUE(update);
  vl::download_and_install(settings_, *update);
  EXPECT_EQ(read_file(installed_), new_program_);
}

// A manifest's nesting is bounded while it is read. The deep value comes before the manifest's
// own keys, so a reader that built it would copy it each time the object grows.
TEST_F(UpdaterRound, DeepManifestIsRefusedWhileReading) {
  const std::size_t limit = vl::kJsonDepthLimit;
  for (std::size_t levels : {limit - 1, limit, std::size_t{100000}}) {
    vl::Json manifest = publish("0.2.0", new_program_);
    server_.put(kManifestPath, R"({"deep":)" + vl::test::nested_arrays(levels - 1) + "," + manifest.dump().substr(1));
    try {
      auto up = vl::check_for_update(settings_);
      EXPECT_TRUE(levels <= limit && up && up->version == "0.2.0") << levels;
    } catch (const vl::CommandError& e) {
      EXPECT_GT(levels, limit) << e.what();
      EXPECT_EQ(std::string(e.what()), "The update manifest is not valid JSON: nested too deeply: more than " +
                                           std::to_string(limit) + " levels");
    }
  }
}

TEST_F(UpdaterRound, CheckFailuresNameTheCause) {
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string silent_url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + kManifestPath;

  struct Case {
    const char* name;
    std::function<void(vl::UpdaterSettings&)> arrange;
    const char* error;
  } cases[] = {
      {"server certificate not trusted", [&](auto& s) { s.ca_file.clear(); }, "Could not fetch the update manifest"},
      {"plain http endpoint", [&](auto& s) { s.endpoint = "http://127.0.0.1:1/latest.json"; },
       "Could not fetch the update manifest"},
      {"manifest over the size bound", [&](auto& s) { s.max_manifest_bytes = 64; }, "larger than 64 bytes"},
      {"server never answers",
       [&](auto& s) {
         s.endpoint = silent_url;
         s.manifest_timeout = std::chrono::seconds(1);
       },
       "timed out"},
      {"no package for this platform", [&](auto& s) { s.target = "linux-sparc"; }, "no package for linux-sparc"},
      {"running version unreadable", [&](auto& s) { s.current_version = "dev"; }, "not a semantic version"},
      {"manifest not JSON", [&](auto&) { server_.put(kManifestPath, "<html>"); }, "not valid JSON"},
      {"manifest version unreadable",
       [&](auto&) { server_.put(kManifestPath, R"({"version":"2.0","platforms":{}})"); }, "not a semantic version"},
      {"manifest signature not minisign",
       [&](auto&) {
         vl::Json m = publish("0.2.0", new_program_);
         m["platforms"][vl::default_update_target()]["signature"] = "bm90IGEgc2lnbmF0dXJl";
         server_.put(kManifestPath, m.dump());
       },
       "not a minisign signature"},
      {"package address not https",
       [&](auto&) {
         vl::Json m = publish("0.2.0", new_program_);
         m["platforms"][vl::default_update_target()]["url"] = "file:///etc/passwd";
         server_.put(kManifestPath, m.dump());
       },
       "not an https address"},
      {"package address holding a NUL, where the download would stop reading it",
       [&](auto&) {
         vl::Json m = publish("0.2.0", new_program_);
         m["platforms"][vl::default_update_target()]["url"] = server_.url("/pkg/" + release_file("0.2.0")) + std::string(1, '\0') + ".old";
         server_.put(kManifestPath, m.dump());
       },
       "holds a control character"},
      {"pub_date not a time",
       [&](auto&) {
         vl::Json m = publish("0.2.0", new_program_);
         m["pub_date"] = "yesterday";
         server_.put(kManifestPath, m.dump());
       },
       "RFC 3339"},
  };
  for (const auto& c : cases) {
    publish("0.2.0", new_program_);
    vl::UpdaterSettings settings = settings_;
    c.arrange(settings);
    try {
      vl::check_for_update(settings);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const vl::CommandError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
    }
  }
  ::close(silent);
}

}  // namespace
