#include "config/app_config.hpp"

#include <array>

#ifndef VORLINDE_VERSION
#define VORLINDE_VERSION "0.0.0"
#endif

namespace vl {

namespace {

// The window icon: a rounded teal square with a white "V", drawn at compile time.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::size_t i = static_cast<std::size_t>((y * 32 + x) * 4);
      // Rounded corners of radius 6: outside them the pixel stays transparent.
      int cx = x < 6 ? 6 - x : (x > 25 ? x - 25 : 0);
      int cy = y < 6 ? 6 - y : (y > 25 ? y - 25 : 0);
      if (cx * cx + cy * cy > 36) continue;
      // The two strokes of the V meet at (16, 25); each is about 4 pixels wide.
      int left = 2 * (x - 6) - (y - 6) * 1;   // zero on the line from (6,6) to (15.5,25)
      int right = 2 * (26 - x) - (y - 6) * 1; // zero on the line from (26,6) to (16.5,25)
      bool stroke = y >= 7 && y <= 25 && ((left >= -4 && left <= 4) || (right >= -4 && right <= 4));
      px[i + 0] = stroke ? 255 : 18;
      px[i + 1] = stroke ? 255 : 128;
      px[i + 2] = stroke ? 255 : 140;
      px[i + 3] = 255;
    }
  }
  return px;
}

constexpr auto kIcon = make_icon();

// Servers the interface talks to. Each one the interface contacts must stand here.
const std::vector<std::string> kRemoteConnectSources = {
    "https://locate.measurementlab.net",          // speed test: locate service
    "wss://*.measurement-lab.org",                // speed test servers
    "wss://*.mlab-oti.measurement-lab.org",
    "wss://*.mlab-sandbox.measurement-lab.org",
    "https://static.orvand.net",                  // vendor database
    "https://vorlinde.supabase.co",               // update manifest, remote-check relay
    "https://api.ipify.org",                      // what-is-my-IP
    "https://stat.ripe.net",                      // routing data of the IP tools
    "wss://relay.orvand.net",                     // sharing across subnets
};

ContentPolicy production_policy() {
  std::vector<std::string> connect = {"'self'"};
  connect.insert(connect.end(), kRemoteConnectSources.begin(), kRemoteConnectSources.end());
  return ContentPolicy{{
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:"}},
      {"font-src", {"'self'"}},
      {"worker-src", {"'self'", "blob:"}},
      {"media-src", {"'self'", "blob:"}},
      {"connect-src", std::move(connect)},
      {"object-src", {"'none'"}},
      {"frame-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'none'"}},
  }};
}

ContentPolicy development_policy() {
  std::vector<std::string> connect = {"'self'", "ws://localhost:*", "ws://127.0.0.1:*", "http://localhost:*"};
  connect.insert(connect.end(), kRemoteConnectSources.begin(), kRemoteConnectSources.end());
  return ContentPolicy{{
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"font-src", {"'self'", "data:"}},
      {"worker-src", {"'self'", "blob:"}},
      {"media-src", {"'self'", "blob:"}},
      {"connect-src", std::move(connect)},
      {"object-src", {"'none'"}},
  }};
}

}  // namespace

std::string ContentPolicy::to_header() const {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

ContentPolicy ContentPolicy::parse(std::string_view text) {
  ContentPolicy p;
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty()) {
    auto semi = text.find(';');
    std::string_view part = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && is_blank(part[i])) ++i;
      std::size_t start = i;
      while (i < part.size() && !is_blank(part[i])) ++i;
      if (i > start) words.emplace_back(part.substr(start, i - start));
    }
    if (words.empty()) continue;
    CspDirective d{words.front(), {words.begin() + 1, words.end()}};
    p.directives.push_back(std::move(d));
  }
  return p;
}

CspDirective* ContentPolicy::find(std::string_view name) {
  for (auto& d : directives)
    if (d.name == name) return &d;
  return nullptr;
}

const CspDirective* ContentPolicy::find(std::string_view name) const {
  for (const auto& d : directives)
    if (d.name == name) return &d;
  return nullptr;
}

std::string AppConfig::start_page_url() const {
  if (development) return dev_url;
  return app_origin + "/";
}

AppConfig build_app_config() {
  AppConfig c;
  c.product_name = std::string(kProductName);
  c.version = VORLINDE_VERSION;
  c.identifier = std::string(kApplicationId);
  c.program_name = "kvel";
  c.description = "The network engineer's offline multi-tool";
  c.icon_rgba = std::span<const std::uint8_t>(kIcon.data(), kIcon.size());

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = c.product_name;
  main.width = 1280;
  main.height = 832;
  main.min_width = 980;
  main.min_height = 640;
  c.windows.push_back(main);

  c.dist_dir = "../web/dist";
  c.dev_url = "http://127.0.0.1:1420/";
#ifdef VORLINDE_DEVELOPMENT
  c.development = true;
#endif
  c.app_scheme = "vorlinde";
  c.app_origin = "vorlinde://app";

  c.production_policy = production_policy();
  c.development_policy = development_policy();

  c.deep_link_schemes = {"kvel"};
  c.updater.endpoints = {"https://vorlinde.supabase.co/storage/v1/object/public/releases/latest.json"};
  c.updater.public_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEExRjM3QUFDMkUyNkQwNDQKUldSRTBDWXVySHJ6b1VTcHlsc0FS"
      "clJSKytNNEZsTHhJZkpHTmpUaEhUNFZvSkxpSzhEQjUwbHcK";
  return c;
}

}  // namespace vl
