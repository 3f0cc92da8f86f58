// The application's built-in configuration and identity.
//
// Everything here is data of the program: nothing is read from a file, the
// environment or the command line. The identifier's maker-domain part and the
// update channel are build settings (CMake cache variables KYV_MAKER_DOMAIN,
// KYV_UPDATER_ENDPOINT, KYV_UPDATER_PUBKEY). The updater itself is not built
// on Linux, where packages update through the system; its settings are kept
// so the configuration reads the same on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace kyv::app_config {

struct WindowSize {
  double width = 0;
  double height = 0;
};

// The declared main window. Every other window is created in code at run time.
struct WindowSettings {
  std::string label;
  bool create_at_startup = true;
  std::string page;  // application-relative path of the embedded front end
  std::string title;
  WindowSize inner_size;
  std::optional<WindowSize> min_inner_size;
  std::optional<WindowSize> max_inner_size;
  bool center = false;
  bool decorations = false;
  bool transparent = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool shadow = true;
  bool drag_drop = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
};

struct SecuritySettings {
  // Applied to every HTML page the asset table serves; the page's inline-script
  // hashes are added to its script sources. Absent: no policy header.
  std::optional<std::string> content_security_policy;
  std::vector<std::string> asset_protocol_scope;  // "**"
  bool asset_protocol_enabled = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // "com.kyveditor2." + maker domain
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool global_script_interface = true;
  std::string dev_url;       // development address of the front end
  std::string frontend_dist;  // release front-end folder, compiled into the asset table
  std::vector<std::string> bundle_icons;
  Json plugins;  // {"deep-link": {...}, "updater": {...}}

  // The declared window of that label, or nullptr.
  const WindowSettings* window(const std::string& label) const;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
  std::string to_string() const;
};
// "1.2.3", optional "-pre" and "+build"; nullopt for anything else.
std::optional<SemVer> parse_semver(const std::string& text);

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

inline constexpr const char* kDefaultContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'";

// Built once on first use; constant afterwards.
const AppConfig& app_config();
const PackageIdentity& package_identity();

// Shorthand for the identifier, which names the per-user data folders.
const std::string& identifier();

}  // namespace kyv::app_config
