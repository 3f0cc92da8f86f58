// The host tool registry: external command-line programs (FFmpeg,
// Tesseract, tools that plug-ins contribute) described by TOML manifests,
// found on the machine, run without a shell, and their versions probed.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace kyv::host_tools {

namespace fs = std::filesystem;

// ---- manifests ----------------------------------------------------------------

struct CommonPaths {
  std::vector<std::string> macos;
  std::vector<std::string> windows;
  std::vector<std::string> linux_paths;  // key "linux"
};

struct DetectSpec {
  std::vector<std::string> command;
  std::optional<std::string> version_regex;
  std::optional<CommonPaths> common_paths;
};

struct HostCapability {
  std::string kind;
  std::string from;
  std::string to;
  std::vector<std::string> argv;
};

struct HostToolManifest {
  uint32_t schema_version = 0;
  std::string id;
  std::string display_name;
  std::string purpose;
  std::string license;
  std::string homepage;
  DetectSpec detect;
  std::vector<HostCapability> capabilities;
};

// Reads one manifest document; the error is the TOML reader's message.
Result<HostToolManifest> parse_manifest(std::string_view toml_text);
// The FFmpeg and Tesseract documents, in that order.
const std::vector<std::string_view>& builtin_manifest_texts();

// ---- runs ---------------------------------------------------------------------

struct HostSpawnError {
  enum class Kind { MissingExecutable, Io, Exit, Timeout };
  Kind kind = Kind::MissingExecutable;
  std::string io;       // Io
  int code = 0;         // Exit
  std::string stderr_text;  // Exit
  std::string display() const;
};

// Runs the executable with exactly these arguments (no shell), standard input
// empty, both outputs drained while waiting; killed and reaped at the time-out.
std::expected<std::string, HostSpawnError> spawn_capture(const fs::path& exe, const std::vector<std::string>& args,
                                                         std::chrono::milliseconds timeout);

// ---- registry -----------------------------------------------------------------

class HostToolRegistry {
 public:
  static HostToolRegistry new_with_optional_overlay(const std::optional<fs::path>& overlay);
  void merge_overlay_dir_into(const fs::path& dir);

  void set_custom_path(const std::string& id, const std::optional<fs::path>& path);
  const HostToolManifest* manifest(std::string_view id) const;
  std::vector<std::string> all_tool_ids() const;
  std::optional<std::pair<const HostToolManifest*, const HostCapability*>> find_capability(std::string_view kind,
                                                                                         std::string_view from,
                                                                                         std::string_view to) const;
  std::optional<fs::path> resolve_exe(std::string_view id) const;
  std::expected<std::string, HostSpawnError> spawn_capability(
      std::string_view kind, std::string_view from, std::string_view to,
      const std::vector<std::pair<std::string, std::string>>& values, std::chrono::milliseconds timeout) const;
  std::optional<std::string> probe_version_for(std::string_view id) const;

  std::unordered_map<std::string, HostToolManifest> manifests;
  std::unordered_map<std::string, fs::path> custom_paths;
};

// The process-wide registry held under its lock. A holder that throws while
// holding it marks it poisoned: later holders learn the registry is unusable.
class RegistryLock {
 public:
  RegistryLock();
  ~RegistryLock();
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  bool poisoned() const;
  HostToolRegistry& operator*() const;
  HostToolRegistry* operator->() const;

 private:
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};
inline constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";

// Replaces the whole content of the process-wide registry.
void replace_registry(HostToolRegistry next);

// ---- detection and versions ---------------------------------------------------

std::optional<fs::path> resolve_executable(const HostToolManifest& m, const std::optional<fs::path>& custom);
std::optional<std::string> probe_version(const HostToolManifest& m, const fs::path& exe);
std::string format_version_for_display(std::string_view id, std::string_view raw);
std::chrono::milliseconds probe_timeout();

}  // namespace kyv::host_tools
