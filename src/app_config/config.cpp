#include "app_config/config.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#ifndef KYV_MAKER_DOMAIN
#define KYV_MAKER_DOMAIN "kyveditor.dev"
#endif
#ifndef KYV_UPDATER_ENDPOINT
#define KYV_UPDATER_ENDPOINT "https://updates.kyveditor.dev/latest.json"
#endif
#ifndef KYV_UPDATER_PUBKEY
#define KYV_UPDATER_PUBKEY ""
#endif

namespace kyv::app_config {
namespace {

constexpr const char* kVersion = "0.5.18";

WindowSettings main_window() {
  WindowSettings w;
  w.label = "main";
  w.page = "index.html";
  w.title = "KYVEditor2";
  w.inner_size = {1200.0, 800.0};
  w.min_inner_size = WindowSize{800.0, 600.0};
  w.decorations = false;
  w.transparent = true;
  return w;
}

AppConfig build() {
  AppConfig c;
  c.product_name = "KYVEditor2";
  c.version = kVersion;
  c.identifier = fmt::format("com.kyveditor2.{}", KYV_MAKER_DOMAIN);
  c.windows.push_back(main_window());
  c.security.content_security_policy = kDefaultContentSecurityPolicy;
  c.security.asset_protocol_scope = {"**"};
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.plugins = Json::object();
  c.plugins["deep-link"] = {{"desktop", {{"schemes", Json::array({"kyveditor"})}}}};
  c.plugins["updater"] = {{"endpoints", Json::array({KYV_UPDATER_ENDPOINT})}, {"pubkey", KYV_UPDATER_PUBKEY}};
  return c;
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

const WindowSettings* AppConfig::window(const std::string& label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string SemVer::to_string() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<SemVer> parse_semver(const std::string& text) {
  SemVer v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (v.pre_release.empty()) return std::nullopt;
    core = core.substr(0, dash);
  }
  const auto d1 = core.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(core.substr(0, d1), v.major) || !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

const AppConfig& app_config() {
  static const AppConfig config = build();
  return config;
}

const PackageIdentity& package_identity() {
  static const PackageIdentity identity = [] {
    auto version = parse_semver(kVersion);
    if (!version) {
      std::fprintf(stderr, "[app_config] built-in version does not parse\n");
      std::abort();
    }
    return PackageIdentity{"KYVEditor2", *version, "you", "Markdown document editor with AI", "kyveditor2"};
  }();
  return identity;
}

const std::string& identifier() { return app_config().identifier; }

}  // namespace kyv::app_config
