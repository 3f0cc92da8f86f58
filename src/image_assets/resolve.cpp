#include "image_assets/resolve.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "core/percent.h"
#include "core/utf8.h"
#include "doc_store/agent_library_base.h"
#include "doc_store/library_sources.h"
#include "doc_store/system_vault.h"
#include "image_assets/catalog.h"
#include "image_assets/lookup.h"

namespace kyv::image_assets {

namespace fs = std::filesystem;


namespace {

constexpr std::string_view kDerivedMarker = "KYV/derived/";
// The platform's limit on a path handed to the file system (PATH_MAX);
// three percent-escaped bytes decode to one, so allow for that.
constexpr std::size_t kMaxPathBytes = 3 * 4096;
constexpr std::array<std::string_view, 11> kDerivedImageExtensions = {
    "apng", "avif", "bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "svg", "webp"};

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string path_text(const fs::path& path) { return utf8::from_lossy(path.native()); }

std::optional<fs::path> system_root(const doc_store::AppHandle& app) {
  if (!system_vault::ensure_system_library_layout(app)) return std::nullopt;
  auto root = system_vault::system_library_root(app);
  if (!root) return std::nullopt;
  return *root;
}

bool has_percent_escape(std::string_view text) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i + 2 < text.size(); ++i)
    if (text[i] == '%' && hex(text[i + 1]) && hex(text[i + 2])) return true;
  return false;
}

// The percent-decoded form, decoded at most four times; nothing when the
// path decodes to invalid UTF-8 or to itself.
std::optional<std::string> decoded_form(std::string_view rel_path) {
  const std::string trimmed(utf8::trim(rel_path));
  std::string current = trimmed;
  for (int round = 0; round < 4; ++round) {
    if (current.size() < 3 || !has_percent_escape(current)) break;
    std::string decoded = percent_decode(current);
    if (!utf8::is_valid(decoded)) return std::nullopt;
    if (decoded == current) break;
    current = std::move(decoded);
  }
  if (current == trimmed) return std::nullopt;
  return current;
}

}  // namespace

fs::path resolve_asset_file_path(const doc_store::AppHandle& app, std::string_view rel_path) {
  const std::string rel = normalize_rel_path_text(rel_path);
  if (auto root = system_root(app)) {
    fs::path candidate = *root / rel;
    if (path_exists(candidate)) return candidate;
  }
  std::optional<std::string> user_base;
  if (auto base = agent::library_fs::agent_library_base(app)) {
    fs::path candidate = fs::path(*base) / rel;
    if (path_exists(candidate)) return candidate;
    user_base = normalize_base_path_str(*base);
  }
  if (auto sources = library_sources::list_local_library_bases_for_search(app)) {
    for (const auto& [label, base] : *sources) {
      if (user_base && normalize_base_path_str(base) == *user_base) continue;
      std::vector<std::string> candidates = {rel};
      if (auto shorter = strip_source_label_prefix(rel, label); shorter && *shorter != rel)
        candidates.push_back(*shorter);
      for (const auto& candidate : candidates) {
        fs::path full = fs::path(base) / candidate;
        if (path_exists(full)) return full;
      }
    }
  }
  if (auto root = system_root(app)) return *root / rel;
  return fs::path(rel);
}

std::optional<std::string> strip_source_label_prefix(std::string_view path, std::string_view label) {
  const std::string_view trimmed_label = utf8::trim(label);
  if (trimmed_label.empty()) return std::nullopt;
  const std::string prefix = std::string(trimmed_label) + "/";
  const std::string normalised = normalize_rel_path_text(path);
  if (normalised.size() > prefix.size() && normalised.starts_with(prefix)) return normalised.substr(prefix.size());
  return std::nullopt;
}

std::optional<std::string> resolve_library_document_absolute_path(const doc_store::AppHandle& app,
                                                                  std::string_view rel_path) {
  const std::string rel = normalize_rel_path_text(rel_path);
  if (rel.empty()) return std::nullopt;
  std::string inner = rel;
  if (auto stripped = strip_source_label_prefix(rel, kSystemLibraryLabel)) {
    inner = *stripped;
  } else if (auto without = system_vault::strip_system_library_prefix(rel)) {
    inner = *without;
  }
  const fs::path found = resolve_asset_file_path(app, inner);
  if (!is_file(found)) return std::nullopt;
  return path_text(found);
}

std::optional<std::string> resolve_library_image_absolute_path_once(const doc_store::AppHandle& app,
                                                                    std::string_view rel_path) {
  if (auto document = resolve_library_document_absolute_path(app, rel_path)) return document;
  const std::string rel = normalize_rel_path_text(rel_path);
  if (rel.empty()) return std::nullopt;
  std::string key = rel;
  if (auto without = system_vault::strip_system_library_prefix(rel)) {
    if (without->empty()) return std::nullopt;
    key = *without;
  }
  auto catalog = load_merged_catalog_shared(app);
  if (!catalog) return std::nullopt;
  const auto* record = find_record_for_kb_image_path((*catalog)->images, key);
  if (!record) return std::nullopt;
  const std::string stored = normalize_rel_path_text(record->storageRelPath);
  if (stored == key) return std::nullopt;
  const fs::path file = resolve_asset_file_path(app, stored);
  if (!is_file(file)) return std::nullopt;
  return path_text(file);
}

std::optional<std::string> resolve_library_image_absolute_path(const doc_store::AppHandle& app,
                                                               std::string_view rel_path) {
  // No file has a longer path; outside input beyond it is not worth a look.
  if (rel_path.size() > kMaxPathBytes) return std::nullopt;
  if (auto hit = resolve_library_image_absolute_path_once(app, rel_path)) return hit;
  const auto decoded = decoded_form(rel_path);
  if (decoded)
    if (auto hit = resolve_library_image_absolute_path_once(app, *decoded)) return hit;
  if (auto hit = resolve_derived_image_extension_fallback(app, rel_path)) return hit;
  if (decoded) return resolve_derived_image_extension_fallback(app, *decoded);
  return std::nullopt;
}

std::optional<std::string> resolve_derived_image_extension_fallback(const doc_store::AppHandle& app,
                                                                    std::string_view rel_path) {
  const std::string rel = normalize_rel_path_text(rel_path);
  const std::size_t marker = rel.find(kDerivedMarker);
  if (marker == std::string::npos || (marker != 0 && rel[marker - 1] != '/')) return std::nullopt;

  std::size_t start = 0;
  bool first = true;
  while (start <= rel.size()) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view part = std::string_view(rel).substr(start, slash == std::string::npos ? std::string::npos
                                                                                                   : slash - start);
    if (part == ".." || (first && part == ".")) return std::nullopt;
    first = false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  const fs::path path(rel);
  const std::string ext = path.extension().string();
  if (ext.size() < 2 || path.stem().empty()) return std::nullopt;
  const std::string bare = utf8::to_ascii_lower(std::string_view(ext).substr(1));
  if (std::find(kDerivedImageExtensions.begin(), kDerivedImageExtensions.end(), bare) == kDerivedImageExtensions.end())
    return std::nullopt;

  std::vector<std::string> candidates;
  for (std::string_view candidate_ext : kDerivedImageExtensions) {
    for (const std::string& spelled : {std::string(candidate_ext), utf8::to_ascii_upper(candidate_ext)}) {
      fs::path candidate = path;
      candidate.replace_extension(spelled);
      std::string text = normalize_rel_path_text(path_text(candidate));
      if (text == rel || std::find(candidates.begin(), candidates.end(), text) != candidates.end()) continue;
      candidates.push_back(std::move(text));
    }
  }
  std::optional<std::string> found;
  for (const auto& candidate : candidates) {
    auto hit = resolve_library_document_absolute_path(app, candidate);
    if (!hit) continue;
    if (found && *found != *hit) return std::nullopt;
    found = std::move(*hit);
  }
  return found;
}

}  // namespace kyv::image_assets
