#include "external_skills/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "core/files.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "shell_os/capability_paths.h"

namespace kyv::external_skills {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPreviewChars = 600;

// The entry as stored, with the source still as JSON (its variants are read
// by hand below).
struct RawEntry {
  std::string id;
  std::string name;
  std::string description;
  std::string directory;
  Json source;
  bool enabled = true;
  int64_t installed_at = 0;
  int64_t updated_at = 0;
  std::optional<std::string> content_hash;
};
KYV_RECORD(RawEntry, KYV_FIELD(id, "id"), KYV_FIELD(name, "name"), KYV_FIELD(description, "description"),
           KYV_FIELD(directory, "directory"), KYV_FIELD(source, "source"), KYV_FIELD(enabled, "enabled"),
           KYV_FIELD(installed_at, "installedAt"), KYV_FIELD(updated_at, "updatedAt"),
           KYV_FIELD(content_hash, "contentHash"));

struct RawFile {
  std::vector<RawEntry> skills;
  std::vector<SkillRepo> repos;
};
KYV_RECORD(RawFile, KYV_FIELD(skills, "skills").or_default(), KYV_FIELD(repos, "repos").or_default());

std::string not_found(std::string_view id) { return fmt::format("未找到 Skill '{}'", id); }

// A key given twice anywhere in the document makes it unreadable.
Result<void> refuse_repeated_keys(const Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_json_mark_key(it.key())) {
        const std::string first = it.value().is_array() && !it.value().empty() ? it.value()[0].get<std::string>() : "";
        return fail(decode::duplicate_field(first));
      }
      KYV_TRY_VOID(refuse_repeated_keys(it.value()));
    }
  } else if (value.is_array()) {
    for (const auto& item : value) KYV_TRY_VOID(refuse_repeated_keys(item));
  }
  return ok();
}

Result<ExternalSkillSource> read_source(const Json& value) {
  static constexpr std::array<std::string_view, 3> kVariants = {"github", "local", "zip"};
  auto plain = [](std::string_view name) -> std::optional<SourceKind> {
    if (name == "local") return SourceKind::Local;
    if (name == "zip") return SourceKind::Zip;
    return std::nullopt;
  };
  if (value.is_string()) {
    const auto name = value.get<std::string>();
    if (auto kind = plain(name)) return ExternalSkillSource{*kind, {}};
    return fail(decode::unknown_variant(name, kVariants));
  }
  if (value.is_object() && value.size() == 1) {
    const std::string key = value.begin().key();
    const Json& inner = value.begin().value();
    if (key == "github") {
      KYV_TRY(auto github, decode::decode<GithubSource>(inner));
      return ExternalSkillSource{SourceKind::Github, std::move(github)};
    }
    if (auto kind = plain(key)) {
      if (!inner.is_null()) return fail(decode::invalid_type(inner, "unit variant"));
      return ExternalSkillSource{*kind, {}};
    }
    return fail(decode::unknown_variant(key, kVariants));
  }
  return fail(decode::invalid_type(value, "enum ExternalSkillSource"));
}

Json source_json(const ExternalSkillSource& source) {
  switch (source.kind) {
    case SourceKind::Github:
      return Json{{"github", decode::to_json(source.github)}};
    case SourceKind::Local:
      return "local";
    case SourceKind::Zip:
      break;
  }
  return "zip";
}

Result<std::string> read_text(const Path& path) {
  KYV_TRY(std::string text, files::read_file(path));
  if (!utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

const ExternalSkillEntry* first_with_id(const ExternalSkillsFile& file, std::string_view id) {
  for (const auto& e : file.skills) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace

std::unique_lock<std::recursive_mutex> registry_lock() {
  static std::recursive_mutex mu;
  return std::unique_lock<std::recursive_mutex>(mu);
}

Result<Path> config_path(const AppHandle& app) {
  KYV_TRY(Path data, capabilities::paths::app_data(*app.shell));
  return data / "external_skills.json";
}

Result<Path> skills_root(const AppHandle& app) {
  KYV_TRY(Path data, capabilities::paths::app_data(*app.shell));
  return data / "external_skills";
}

Result<Path> ensure_skills_dir(const AppHandle& app) {
  KYV_TRY(Path root, skills_root(app));
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(os_error_text(ec));
  return root;
}

Result<ExternalSkillsFile> parse_config(std::string_view text) {
  KYV_TRY(Json value, parse_json(text));
  KYV_TRY_VOID(refuse_repeated_keys(value));
  KYV_TRY(auto raw, decode::decode<RawFile>(value));
  ExternalSkillsFile file;
  for (auto& r : raw.skills) {
    KYV_TRY(auto source, read_source(r.source));
    file.skills.push_back(ExternalSkillEntry{std::move(r.id), std::move(r.name), std::move(r.description),
                                             std::move(r.directory), std::move(source), r.enabled, r.installed_at,
                                             r.updated_at, std::move(r.content_hash)});
  }
  file.repos = std::move(raw.repos);
  return file;
}

Json entry_json(const ExternalSkillEntry& e) {
  Json out = Json::object();
  out["id"] = e.id;
  out["name"] = e.name;
  out["description"] = e.description;
  out["directory"] = e.directory;
  out["source"] = source_json(e.source);
  out["enabled"] = e.enabled;
  out["installedAt"] = e.installed_at;
  out["updatedAt"] = e.updated_at;
  out["contentHash"] = e.content_hash ? Json(*e.content_hash) : Json(nullptr);
  return out;
}

std::string config_text(const ExternalSkillsFile& file) {
  Json skills = Json::array();
  for (const auto& e : file.skills) skills.push_back(entry_json(e));
  Json repos = Json::array();
  for (const auto& r : file.repos) repos.push_back(decode::to_json(r));
  Json doc = Json::object();
  doc["skills"] = std::move(skills);
  doc["repos"] = std::move(repos);
  return doc.dump(2);
}

Result<ExternalSkillsFile> load_config(const AppHandle& app) {
  auto lock = registry_lock();
  KYV_TRY(Path path, config_path(app));
  std::error_code ec;
  if (!fs::exists(path, ec)) return ExternalSkillsFile{};
  KYV_TRY(std::string text, files::read_file(path));
  return parse_config(text);
}

Result<void> save_config(const AppHandle& app, const ExternalSkillsFile& file) {
  auto lock = registry_lock();
  KYV_TRY(Path path, config_path(app));
  return files::write_file_atomic(path, config_text(file));
}

bool is_skill_dir(const Path& dir) {
  std::error_code ec;
  return fs::exists(dir / "SKILL.md", ec);
}

int64_t now_ts() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : secs.count();
}

bool is_valid_directory_name(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.back() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string strip_front_matter(std::string_view text) {
  std::string_view body = text;
  if (text.starts_with("---")) {
    auto close = text.find("---", 3);
    if (close != std::string_view::npos) body = text.substr(close + 3);
  }
  return std::string(utf8::trim(body));
}

std::optional<std::string> get_external_skill_content(const AppHandle& app, std::string_view id) {
  auto file = load_config(app);
  if (!file) return std::nullopt;
  const ExternalSkillEntry* entry = first_with_id(*file, id);
  if (!entry || !entry->enabled || !is_valid_directory_name(entry->directory)) return std::nullopt;
  auto root = skills_root(app);
  if (!root) return std::nullopt;
  auto text = read_text(*root / entry->directory / "SKILL.md");
  if (!text) return std::nullopt;
  std::string body = strip_front_matter(*text);
  if (body.empty()) return std::nullopt;
  return body;
}

Result<std::vector<ExternalSkillEntry>> list_external_skills(const AppHandle& app) {
  KYV_TRY(auto file, load_config(app));
  return std::move(file.skills);
}

Result<void> toggle_external_skill(const AppHandle& app, std::string_view id, bool enabled) {
  auto lock = registry_lock();
  KYV_TRY(auto file, load_config(app));
  auto it = std::find_if(file.skills.begin(), file.skills.end(), [&](const auto& e) { return e.id == id; });
  if (it == file.skills.end()) return fail(not_found(id));
  it->enabled = enabled;
  return save_config(app, file);
}

Result<void> uninstall_external_skill(const AppHandle& app, std::string_view id) {
  auto lock = registry_lock();
  KYV_TRY(auto file, load_config(app));
  const ExternalSkillEntry* entry = first_with_id(file, id);
  if (!entry) return fail(not_found(id));
  KYV_TRY(Path root, skills_root(app));
  const std::string directory = entry->directory;
  const bool shared = std::any_of(file.skills.begin(), file.skills.end(),
                                  [&](const auto& e) { return e.id != id && e.directory == directory; });
  if (!is_valid_directory_name(directory)) {
    log::line("external_skills", fmt::format("uninstall kept files of invalid directory '{}'", directory));
  } else if (!shared) {
    std::error_code ec;
    const Path folder = root / directory;
    if (fs::exists(fs::symlink_status(folder, ec))) {
      fs::remove_all(folder, ec);
      if (ec) return fail(os_error_text(ec));
    }
  }
  std::erase_if(file.skills, [&](const auto& e) { return e.id == id; });
  return save_config(app, file);
}

Result<std::string> get_external_skill_readme(const AppHandle& app, std::string_view id) {
  KYV_TRY(auto file, load_config(app));
  const ExternalSkillEntry* entry = first_with_id(file, id);
  if (!entry) return fail(not_found(id));
  KYV_TRY(Path root, skills_root(app));
  const Path readme = root / entry->directory / "SKILL.md";
  std::error_code ec;
  if (!is_valid_directory_name(entry->directory) || !fs::exists(readme, ec)) return fail("SKILL.md 不存在");
  return read_text(readme);
}

Result<void> add_skill_repo(const AppHandle& app, std::string_view owner, std::string_view name,
                            std::string_view branch) {
  auto lock = registry_lock();
  KYV_TRY(auto file, load_config(app));
  for (const auto& r : file.repos) {
    if (r.owner == owner && r.name == name) return fail(fmt::format("{}/{} 已存在", owner, name));
  }
  file.repos.push_back(SkillRepo{std::string(owner), std::string(name), std::string(branch), true});
  return save_config(app, file);
}

Result<std::vector<SkillRepo>> get_skill_repos(const AppHandle& app) {
  KYV_TRY(auto file, load_config(app));
  return std::move(file.repos);
}

Result<void> remove_skill_repo(const AppHandle& app, std::string_view owner, std::string_view name) {
  auto lock = registry_lock();
  KYV_TRY(auto file, load_config(app));
  const auto removed =
      std::erase_if(file.repos, [&](const SkillRepo& r) { return r.owner == owner && r.name == name; });
  if (removed == 0) return fail(fmt::format("{}/{} 不存在", owner, name));
  return save_config(app, file);
}

Result<std::vector<SkillCatalogEntry>> list_skill_catalog(const AppHandle& app) {
  KYV_TRY(auto file, load_config(app));
  KYV_TRY(Path root, skills_root(app));
  std::vector<SkillCatalogEntry> out;
  for (const auto& e : file.skills) {
    SkillCatalogEntry row{e.id, e.name, e.description, e.directory, std::nullopt};
    if (is_valid_directory_name(e.directory)) {
      if (auto text = read_text(root / e.directory / "SKILL.md")) {
        std::string body = strip_front_matter(*text);
        if (!body.empty()) {
          if (utf8::char_count(body) > kPreviewChars) body = std::string(utf8::prefix_chars(body, kPreviewChars)) + "…";
          row.content_preview = std::move(body);
        }
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace kyv::external_skills
