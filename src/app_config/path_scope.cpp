#include "app_config/path_scope.h"

#include <fmt/format.h>

#include "app_config/access.h"
#include "core/percent.h"
#include "core/utf8.h"

namespace kyv::app_config {
namespace fs = std::filesystem;
namespace {

// The canonical form of the path, or of its nearest existing parent with the
// rest appended; nullopt when nothing of it resolves.
std::optional<fs::path> canonical_form(const fs::path& path) {
  std::error_code ec;
  fs::path existing = path;
  fs::path rest;
  while (!existing.empty()) {
    fs::path c = fs::canonical(existing, ec);
    if (!ec) return rest.empty() ? c : c / rest;
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  return std::nullopt;
}

std::string strip_trailing_separators(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

bool RuntimePathScope::matches(const Entry& entry, std::string_view path) {
  const std::string_view base = entry.folded;
  if (path == base) return true;
  if (entry.reach == Reach::Itself) return false;
  const std::string_view prefix = base == "/" ? std::string_view() : base;
  if (!path.starts_with(prefix) || path.size() <= prefix.size() + 1 || path[prefix.size()] != '/') return false;
  std::string_view rest = path.substr(prefix.size() + 1);
  // Every further component must be a visible name; DirectEntries allows one.
  int components = 0;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (name.empty() || name.front() == '.') return false;
    ++components;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return entry.reach == Reach::Everything || components == 1;
}

void RuntimePathScope::allow(const fs::path& path, Reach reach) {
  const fs::path absolute = path.is_absolute() ? path : fs::absolute(path);
  std::lock_guard guard(mu_);
  allowed_.insert({utf8::to_ascii_lower(strip_trailing_separators(absolute.lexically_normal().string())), reach});
  if (auto canonical = canonical_form(absolute))
    allowed_.insert({utf8::to_ascii_lower(strip_trailing_separators(canonical->string())), reach});
}

bool RuntimePathScope::admits(const fs::path& path) const {
  fs::path tested = path.is_absolute() ? path : fs::absolute(path);
  std::error_code ec;
  if (fs::exists(tested, ec)) {
    fs::path c = fs::canonical(tested, ec);
    if (!ec) tested = c;
  }
  const std::string folded = utf8::to_ascii_lower(strip_trailing_separators(tested.lexically_normal().string()));
  std::lock_guard guard(mu_);
  for (const Entry& e : allowed_)
    if (matches(e, folded)) return true;
  return false;
}

Result<fs::path> check_scoped_path(const RuntimePathScope& scope, std::string_view argument,
                                   const std::optional<fs::path>& base_dir) {
  fs::path path;
  const auto colon = argument.find(':');
  auto url = colon != std::string_view::npos && colon >= 2 ? parse_url(argument) : fail("not a URL");
  if (url) {
    if (url->scheme != "file" || !(url->host.empty() || url->host == "localhost"))
      return fail("URL is not a valid path");
    path = percent_decode(url->path);
  } else {
    path = fs::path(std::string(argument));
  }
  for (const auto& part : path)
    if (part == "..") return fail("cannot traverse directory, rewrite the path without the use of `../`");
  if (base_dir) path = *base_dir / path;
  if (!scope.admits(path)) return fail(fmt::format("forbidden path: {}", path.string()));
  return path;
}

}  // namespace kyv::app_config
