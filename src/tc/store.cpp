#include "tc/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <set>

#include "core/files.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "platform/shell.h"

namespace kyv::tc {
namespace fs = std::filesystem;

namespace {

ClockSeam& clock_seam() {
  static ClockSeam seam;
  return seam;
}

KeyedLocks& card_locks() {
  static KeyedLocks locks;
  return locks;
}

Result<void> check_card_id(std::string_view card_id) {
  if (card_id.empty() || card_id == "." || card_id == ".." ||
      card_id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return fail(std::string(kInvalidCardId));
  return ok();
}

std::string md_name(std::string_view card_id) { return std::string(card_id) + ".md"; }

Result<void> create_dirs(const Path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec));
  return ok();
}

std::string too_large_text(std::uint64_t size) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  return fmt::format("技术卡片文件过大（{} MB），超过上限 16 MB", (size + kMiB - 1) / kMiB);
}

// The list row of a card whose content is missing or does not read.
TechCardListEntry bare_entry(const std::string& card_id) {
  TechCardListEntry entry;
  entry.card_id = card_id;
  entry.title = card_id;
  return entry;
}

}  // namespace

CardWriteLock::CardWriteLock(std::string_view card_id) : guard_(card_locks(), std::string(card_id)) {}

void set_tech_card_clock(ClockFunction clock) { clock_seam().set(std::move(clock)); }

uint64_t now_unix_seconds() {
  const auto since = clock_seam().now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

Result<Path> tech_cards_root(const AppHandle& app) {
  if (app.shell == nullptr) return fail(std::string(kNoDataDir));
  Path data = app.shell->app_local_data_dir();
  if (data.empty()) return fail(std::string(kNoDataDir));
  return data / "tech_cards";
}

Result<Path> draft_path(const AppHandle& app, std::string_view card_id) {
  KYV_TRY_VOID(check_card_id(card_id));
  KYV_TRY(Path root, tech_cards_root(app));
  return root / "drafts" / md_name(card_id);
}

Result<Path> published_path(const AppHandle& app, std::string_view card_id) {
  KYV_TRY_VOID(check_card_id(card_id));
  KYV_TRY(Path root, tech_cards_root(app));
  return root / "published" / md_name(card_id);
}

Result<Path> history_card_dir(const AppHandle& app, std::string_view card_id) {
  KYV_TRY_VOID(check_card_id(card_id));
  KYV_TRY(Path root, tech_cards_root(app));
  return root / "history" / std::string(card_id);
}

Result<void> ensure_tech_cards_dirs(const AppHandle& app) {
  KYV_TRY(Path root, tech_cards_root(app));
  for (const char* sub : {"published", "drafts", "history"}) KYV_TRY_VOID(create_dirs(root / sub));
  KYV_TRY(Path builtin, published_path(app, kBuiltinCardId));
  CardWriteLock lock(kBuiltinCardId);
  if (path_exists(builtin)) return ok();
  return write_card_file(builtin, builtin_card_text());
}

Result<std::string> validate_card_id(std::string_view text) {
  const std::string lowered = utf8::to_lower(utf8::trim(text));
  if (lowered.empty()) return fail(std::string(kEmptyCardId));
  std::string id;
  bool last_was_separator = false;
  for (char32_t c : utf8::chars(lowered)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
      id.push_back(static_cast<char>(c));
      last_was_separator = false;
    } else if (c == '-' || c == '_' || utf8::is_whitespace(c)) {
      if (!id.empty() && !last_was_separator) {
        id.push_back('-');
        last_was_separator = true;
      }
    }
  }
  while (!id.empty() && id.back() == '-') id.pop_back();
  std::size_t start = id.find_first_not_of('-');
  id = start == std::string::npos ? std::string() : id.substr(start);
  if (id.empty()) return fail(std::string(kInvalidCardId));
  return id;
}

Result<std::string> derive_card_id(const CreateTechCardParams& params) {
  if (params.card_id) return validate_card_id(*params.card_id);
  if (auto id = validate_card_id(params.title)) return *id;
  return fmt::format("tech-card-{}", now_unix_seconds());
}

bool path_exists(const Path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::optional<std::string>> read_if_exists(const Path& path) {
  KYV_TRY(auto bytes, read_bytes_if_exists(path));
  if (bytes && !utf8::is_valid(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Result<std::optional<std::string>> read_bytes_if_exists(const Path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxCardFileBytes) return fail(too_large_text(st.st_size));
  // Non-blocking, so a file swapped for a pipe since the check cannot stall the caller.
  using Outcome = files::RegularFileRead::Outcome;
  auto r = files::read_regular_file(path, kMaxCardFileBytes);
  switch (r.outcome) {
    case Outcome::Read:
      return std::optional<std::string>(std::move(r.bytes));
    case Outcome::OpenFailed:
      if (r.error == ENOENT) return std::optional<std::string>();
      break;
    case Outcome::NotRegular:
      return fail("not a regular file");
    case Outcome::TooLarge:
      return fail(too_large_text(r.size));
    case Outcome::StatFailed:
    case Outcome::ReadFailed:
      break;
  }
  return fail(os_error_text(r.error));
}

Result<void> write_card_file(const Path& path, std::string_view bytes) {
  files::WriteOptions options;
  options.new_file_mode = 0644;
  options.bare_error_message = true;
  return files::write_file_atomic(path, bytes, options);
}

Result<std::vector<std::string>> scan_card_ids_in(const Path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return std::vector<std::string>();
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(os_error_text(ec));
  std::set<std::string> ids;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error_text(ec));
    const Path& entry = it->path();
    const std::string name = entry.filename().string();
    if (!utf8::is_valid(name) || entry.extension() != ".md") continue;
    ids.insert(entry.stem().string());
  }
  if (ec) return fail(os_error_text(ec));
  return std::vector<std::string>(ids.begin(), ids.end());
}

bool contains_ignore_case(std::string_view haystack, std::string_view needle) {
  return utf8::to_lower(haystack).find(utf8::to_lower(needle)) != std::string::npos;
}

Result<std::string> create_tech_card(const AppHandle& app, const CreateTechCardParams& params) {
  KYV_TRY_VOID(ensure_tech_cards_dirs(app));
  if (utf8::trim(params.title).empty()) return fail(std::string(kEmptyTitle));
  KYV_TRY(std::string card_id, derive_card_id(params));
  KYV_TRY(Path draft, draft_path(app, card_id));
  KYV_TRY(Path published, published_path(app, card_id));
  CardWriteLock lock(card_id);
  if (path_exists(draft) || path_exists(published)) return fail(std::string(kCardExists));
  KYV_TRY(std::string text, build_template_content(params, card_id));
  KYV_TRY_VOID(write_card_file(draft, text));
  return card_id;
}

Result<void> write_card_draft(const AppHandle& app, std::string_view card_id, const TechCardFrontmatter& frontmatter,
                              std::string_view body) {
  KYV_TRY(std::string text, render_card_content(card_id, frontmatter, body));
  KYV_TRY(Path draft, draft_path(app, card_id));
  CardWriteLock lock(card_id);
  return write_card_file(draft, text);
}

Result<void> save_tech_card_draft(const AppHandle& app, std::string_view card_id, std::string_view content) {
  KYV_TRY_VOID(ensure_tech_cards_dirs(app));
  const std::string_view trimmed = utf8::trim(content);
  if (trimmed.empty()) return fail(std::string(kEmptyContent));
  if (content.size() > kMaxDraftBytes) return fail(std::string(kContentTooLong));
  KYV_TRY_VOID(parse_frontmatter(trimmed, card_id));
  KYV_TRY(Path draft, draft_path(app, card_id));
  CardWriteLock lock(card_id);
  return write_card_file(draft, content);
}

Result<std::string> get_tech_card_content(const AppHandle& app, std::string_view card_id, bool prefer_draft) {
  KYV_TRY_VOID(ensure_tech_cards_dirs(app));
  KYV_TRY(Path draft, draft_path(app, card_id));
  KYV_TRY(Path published, published_path(app, card_id));
  std::vector<const Path*> order = {&published, &draft};
  if (prefer_draft) order = {&draft, &published};
  for (const Path* path : order) {
    KYV_TRY(auto text, read_if_exists(*path));
    if (text) return std::move(*text);
  }
  return fail(std::string(kCardMissing));
}

Result<std::optional<LoadedTechCard>> load_card_content(const AppHandle& app, std::string_view card_id,
                                                        bool prefer_draft) {
  KYV_TRY(Path draft, draft_path(app, card_id));
  KYV_TRY(Path published, published_path(app, card_id));
  KYV_TRY(auto draft_text, read_if_exists(draft));
  KYV_TRY(auto published_text, read_if_exists(published));
  const std::optional<std::string>* chosen = nullptr;
  if (prefer_draft) chosen = draft_text ? &draft_text : &published_text;
  else chosen = published_text ? &published_text : &draft_text;
  if (!*chosen) return std::optional<LoadedTechCard>();
  KYV_TRY(ParsedCard parsed, parse_frontmatter(**chosen, card_id));
  return std::optional<LoadedTechCard>(LoadedTechCard{std::move(parsed.frontmatter), std::move(parsed.body),
                                                      draft_text.has_value(), published_text.has_value()});
}

Result<std::optional<ParsedCard>> published_card_frontmatter(const AppHandle& app, std::string_view card_id) {
  KYV_TRY(Path published, published_path(app, card_id));
  KYV_TRY(auto text, read_if_exists(published));
  if (!text) return std::optional<ParsedCard>();
  KYV_TRY(ParsedCard parsed, parse_frontmatter(*text, card_id));
  return std::optional<ParsedCard>(std::move(parsed));
}

Result<std::vector<TechCardListEntry>> list_tech_cards(const AppHandle& app) {
  KYV_TRY_VOID(ensure_tech_cards_dirs(app));
  KYV_TRY(Path root, tech_cards_root(app));
  const Path published_dir = root / "published";
  const Path drafts_dir = root / "drafts";
  KYV_TRY(auto published_ids, scan_card_ids_in(published_dir));
  KYV_TRY(auto draft_ids, scan_card_ids_in(drafts_dir));
  std::set<std::string> ids(published_ids.begin(), published_ids.end());
  ids.insert(draft_ids.begin(), draft_ids.end());

  std::vector<TechCardListEntry> rows;
  rows.reserve(ids.size());
  for (const std::string& id : ids) {
    // A file that cannot be read (a folder, not UTF-8, too large) is listed
    // as invalid content rather than failing every other card's row.
    auto published = read_if_exists(published_dir / md_name(id));
    auto draft = read_if_exists(drafts_dir / md_name(id));
    TechCardListEntry entry = bare_entry(id);
    entry.has_published = !published || published->has_value();
    entry.has_draft = !draft || draft->has_value();
    const auto& chosen = entry.has_draft ? draft : published;
    if (!entry.has_published && !entry.has_draft) {
      entry.status = TechCardStatus::MissingContent;
      rows.push_back(std::move(entry));
      continue;
    }
    Result<ParsedCard> parsed = fail(chosen ? std::string() : chosen.error());
    if (chosen) parsed = parse_frontmatter(**chosen, id);
    if (!parsed) {
      entry.description = std::string(kListParseFailed);
      entry.status = TechCardStatus::InvalidContent;
      rows.push_back(std::move(entry));
      continue;
    }
    const TechCardFrontmatter& fm = parsed->frontmatter;
    entry.title = fm.title;
    entry.description = fm.description;
    entry.site = fm.site;
    entry.task = fm.task;
    entry.state = fm.state;
    entry.confidence = fm.confidence;
    entry.success_count = fm.success_count.value_or(0);
    entry.failure_count = fm.failure_count.value_or(0);
    entry.last_verified_at = fm.last_verified_at;
    entry.status = entry.has_published ? TechCardStatus::Ok : TechCardStatus::DraftOnly;
    rows.push_back(std::move(entry));
  }
  return rows;
}

}  // namespace kyv::tc
