// The process-wide registry, detection, runs and version probes.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/process.h"
#include "core/utf8.h"
#include "host_tools/host_tools.h"

namespace kyv::host_tools {

namespace {

struct Shared {
  std::mutex mu;
  bool poisoned = false;  // guarded by mu
  std::optional<HostToolRegistry> registry;  // guarded by mu; built on first use
};

Shared& shared() {
  static Shared s;
  return s;
}

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<fs::path> search_path(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0 && fs::is_regular_file(name)) return fs::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.starts_with("~")) {
      const char* home = std::getenv("HOME");
      dir = std::string(home ? home : "") + dir.substr(1);
    }
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / name;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

// ---- runs -------------------------------------------------------------------

std::string HostSpawnError::display() const {
  switch (kind) {
    case Kind::MissingExecutable: return "missing_executable";
    case Kind::Io: return fmt::format("io:{}", io);
    case Kind::Exit: return fmt::format("exit:{}:{}", code, stderr_text);
    case Kind::Timeout: return "timeout";
  }
  return "unknown";
}

std::expected<std::string, HostSpawnError> spawn_capture(const fs::path& exe, const std::vector<std::string>& args,
                                                         std::chrono::milliseconds timeout) {
  if (!path_exists(exe)) return std::unexpected(HostSpawnError{HostSpawnError::Kind::MissingExecutable});
  process::SpawnOptions options;
  // The executable is a path, never a name to look up.
  options.argv = {exe.has_parent_path() ? exe.string() : "./" + exe.string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto run = process::run(std::move(options), {.time_limit = timeout});
  if (!run) return std::unexpected(HostSpawnError{HostSpawnError::Kind::Io, run.error()});
  if (run->ended != process::Ended::Exited) return std::unexpected(HostSpawnError{HostSpawnError::Kind::Timeout});
  if (run->status.success()) return std::move(run->out);
  HostSpawnError e{HostSpawnError::Kind::Exit};
  e.code = run->status.code.value_or(-1);
  e.stderr_text = utf8::from_lossy(run->err);
  return std::unexpected(e);
}

// ---- registry ---------------------------------------------------------------

HostToolRegistry HostToolRegistry::new_with_optional_overlay(const std::optional<fs::path>& overlay) {
  HostToolRegistry r;
  std::vector<HostToolManifest> builtins;
  for (auto text : builtin_manifest_texts()) {
    auto m = parse_manifest(text);
    if (!m) {
      builtins.clear();
      break;
    }
    builtins.push_back(std::move(*m));
  }
  for (auto& m : builtins) r.manifests[m.id] = std::move(m);
  std::error_code ec;
  if (overlay && fs::is_directory(*overlay, ec)) r.merge_overlay_dir_into(*overlay);
  return r;
}

void HostToolRegistry::merge_overlay_dir_into(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  auto report = [](const std::string& text) { std::fprintf(stderr, "[kyv-host-tools] overlay merge: %s\n", text.c_str()); };
  if (ec) return report(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return report(ec.message());
    const fs::path p = it->path();
    std::string name = p.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "toml") continue;
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    std::string shown = utf8::from_lossy(p.string());
    if (!in.good() && !in.eof()) return report(fmt::format("{}: {}", shown, std::strerror(errno)));
    if (!utf8::is_valid(text)) return report(fmt::format("{}: stream did not contain valid UTF-8", shown));
    auto m = parse_manifest(text);
    if (!m) return report(fmt::format("{}: {}", shown, m.error()));
    if (m->schema_version != 1) {
      std::fprintf(stderr, "[kyv-host-tools] skip %s: schema_version %u != 1\n", shown.c_str(), m->schema_version);
      continue;
    }
    manifests[m->id] = std::move(*m);
  }
}

void HostToolRegistry::set_custom_path(const std::string& id, const std::optional<fs::path>& path) {
  if (path) custom_paths[id] = *path;
  else custom_paths.erase(id);
}

const HostToolManifest* HostToolRegistry::manifest(std::string_view id) const {
  auto it = manifests.find(std::string(id));
  return it == manifests.end() ? nullptr : &it->second;
}

std::vector<std::string> HostToolRegistry::all_tool_ids() const {
  std::vector<std::string> ids;
  for (const auto& [id, m] : manifests) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<std::pair<const HostToolManifest*, const HostCapability*>> HostToolRegistry::find_capability(
    std::string_view kind, std::string_view from, std::string_view to) const {
  for (const auto& [id, m] : manifests)
    for (const auto& c : m.capabilities)
      if (c.kind == kind && c.from == from && c.to == to) return std::pair(&m, &c);
  return std::nullopt;
}

std::optional<fs::path> resolve_executable(const HostToolManifest& m, const std::optional<fs::path>& custom) {
  if (custom && path_exists(*custom)) return *custom;
  // This build runs on Linux: its candidate list takes the place of macOS's.
  if (m.detect.common_paths)
    for (const auto& p : m.detect.common_paths->linux_paths)
      if (path_exists(p)) return fs::path(p);
  if (!m.detect.command.empty()) return search_path(m.detect.command[0]);
  return std::nullopt;
}

std::optional<fs::path> HostToolRegistry::resolve_exe(std::string_view id) const {
  const HostToolManifest* m = manifest(id);
  if (!m) return std::nullopt;
  auto it = custom_paths.find(std::string(id));
  return resolve_executable(*m, it == custom_paths.end() ? std::nullopt : std::optional<fs::path>(it->second));
}

std::expected<std::string, HostSpawnError> HostToolRegistry::spawn_capability(
    std::string_view kind, std::string_view from, std::string_view to,
    const std::vector<std::pair<std::string, std::string>>& values, std::chrono::milliseconds timeout) const {
  auto found = find_capability(kind, from, to);
  if (!found) return std::unexpected(HostSpawnError{HostSpawnError::Kind::MissingExecutable});
  auto exe = resolve_exe(found->first->id);
  if (!exe) return std::unexpected(HostSpawnError{HostSpawnError::Kind::MissingExecutable});
  std::vector<std::string> args;
  for (std::string arg : found->second->argv) {
    for (const auto& [name, value] : values) {
      std::string placeholder = "{" + name + "}";
      std::size_t at = 0;
      while ((at = arg.find(placeholder, at)) != std::string::npos) {
        arg.replace(at, placeholder.size(), value);
        at += value.size();
      }
    }
    args.push_back(std::move(arg));
  }
  return spawn_capture(*exe, args, timeout);
}

std::optional<std::string> HostToolRegistry::probe_version_for(std::string_view id) const {
  const HostToolManifest* m = manifest(id);
  if (!m) return std::nullopt;
  auto exe = resolve_exe(id);
  if (!exe) return std::nullopt;
  return probe_version(*m, *exe);
}

RegistryLock::RegistryLock() : lock_(shared().mu), exceptions_(std::uncaught_exceptions()) {
  if (!shared().registry) shared().registry = HostToolRegistry::new_with_optional_overlay(std::nullopt);
}
RegistryLock::~RegistryLock() {
  if (std::uncaught_exceptions() > exceptions_) shared().poisoned = true;
}
bool RegistryLock::poisoned() const { return shared().poisoned; }
HostToolRegistry& RegistryLock::operator*() const { return *shared().registry; }
HostToolRegistry* RegistryLock::operator->() const { return &*shared().registry; }

void replace_registry(HostToolRegistry next) {
  std::lock_guard lock(shared().mu);
  shared().registry = std::move(next);
}

// ---- versions ---------------------------------------------------------------

std::chrono::milliseconds probe_timeout() {
  const char* raw = std::getenv("KYV_HOST_TOOL_PROBE_TIMEOUT_MS");
  std::string v(raw ? utf8::trim(raw) : std::string_view());
  if (v.starts_with('+')) v.erase(0, 1);
  if (v.empty() || v.size() > 20 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::chrono::milliseconds(1500);
  errno = 0;
  unsigned long long ms = std::strtoull(v.c_str(), nullptr, 10);
  if (errno == ERANGE || ms == 0) return std::chrono::milliseconds(1500);
  return std::chrono::milliseconds(static_cast<int64_t>(std::min<unsigned long long>(ms, INT64_MAX / 2)));
}

namespace {

struct CacheEntry {
  std::chrono::steady_clock::time_point probed_at;
  std::optional<std::string> version;
};

std::mutex cache_mu;
std::map<std::string, CacheEntry>& cache() {
  static std::map<std::string, CacheEntry> c;  // guarded by cache_mu
  return c;
}

bool perf_log_on() {
  const char* v = std::getenv("KYV_PERF_LOG");
  if (!v) return false;
  std::string t = utf8::to_ascii_lower(utf8::trim(v));
  return t == "1" || t == "on" || t == "yes" || t == "true";
}

std::optional<std::string> run_probe(const HostToolManifest& m, const fs::path& exe) {
  std::vector<std::string> args(m.detect.command.begin() + 1, m.detect.command.end());
  process::SpawnOptions options;
  options.argv = {exe.has_parent_path() ? exe.string() : "./" + exe.string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.err = process::Stream::Null;
  // The output is drained as it comes, so a chatty version command cannot
  // fill the pipe and stall until the time-out.
  auto run = process::run(std::move(options), {.time_limit = probe_timeout()});
  if (!run || run->ended != process::Ended::Exited) return std::nullopt;
  const std::string& out = run->out;
  if (!m.detect.version_regex) return std::nullopt;
  RE2 re(*m.detect.version_regex, RE2::Quiet);
  if (!re.ok() || re.NumberOfCapturingGroups() < 1) return std::nullopt;
  std::string text = utf8::from_lossy(out);
  re2::StringPiece group;
  if (!RE2::PartialMatch(text, re, &group) || group.data() == nullptr) return std::nullopt;
  return std::string(group.data(), group.size());
}

}  // namespace

std::optional<std::string> probe_version(const HostToolManifest& m, const fs::path& exe) {
  if (m.detect.command.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < m.detect.command.size(); ++i) {
    if (i) joined += "\x1f";
    joined += m.detect.command[i];
  }
  std::string key = fmt::format("{}|{}|{}|{}", m.id, utf8::from_lossy(exe.string()), joined, m.detect.version_regex.value_or(""));
  auto shown = [&](const std::optional<std::string>& raw) -> std::optional<std::string> {
    if (!raw) return std::nullopt;
    return format_version_for_display(m.id, *raw);
  };
  {
    std::lock_guard lock(cache_mu);
    auto it = cache().find(key);
    if (it != cache().end() && std::chrono::steady_clock::now() - it->second.probed_at <= std::chrono::seconds(60))
      return shown(it->second.version);
  }
  auto begin = std::chrono::steady_clock::now();
  auto result = run_probe(m, exe);
  if (perf_log_on()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    std::fprintf(stderr, "[kyv-perf] host_tool.probe_version.%s: %lldms\n", m.id.c_str(), static_cast<long long>(ms));
  }
  {
    std::lock_guard lock(cache_mu);
    cache()[key] = CacheEntry{std::chrono::steady_clock::now(), result};
  }
  return shown(result);
}

std::string format_version_for_display(std::string_view id, std::string_view raw) {
  std::string t(utf8::trim(raw));
  if (id != "ffmpeg" || t.empty() || !t.starts_with('N')) return t;
  std::string rest = t.substr(1);
  auto dash = rest.rfind('-');
  std::string last = dash == std::string::npos ? rest : rest.substr(dash + 1);
  if (last.size() == 8 && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fmt::format("{}-{}-{} 构建", last.substr(0, 4), last.substr(4, 2), last.substr(6, 2));
  return "静态构建";
}

}  // namespace kyv::host_tools
