#include "tc/publish.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/os_error.h"
#include "core/utf8.h"
#include "doc_store/paths.h"
#include "tc/index.h"

namespace kyv::tc {
namespace fs = std::filesystem;

namespace {

bool has_body(const ParsedCard& card) { return !utf8::trim(card.body).empty(); }

// The whole file, or the store's read error; a file that vanished reads as
// "技术卡片不存在".
Result<std::string> read_existing(const Path& path) {
  KYV_TRY(auto text, read_if_exists(path));
  if (!text) return fail(std::string(kCardMissing));
  return std::move(*text);
}

// The first free history name of this second.
Path free_history_name(const Path& dir, uint64_t secs) {
  Path candidate = dir / fmt::format("{}.md", secs);
  for (int n = 1; path_exists(candidate); ++n) candidate = dir / fmt::format("{}-{}.md", secs, n);
  return candidate;
}

// The new text of a card file with another state, not yet written.
Result<std::string> text_with_state(std::string_view card_id, const std::string& text, TechCardState state) {
  KYV_TRY(ParsedCard card, parse_frontmatter(text, card_id));
  card.frontmatter.state = state;
  return render_card_content(card_id, card.frontmatter, card.body);
}

uint64_t modified_secs(const Path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec);
}

}  // namespace

Result<void> backup_current_published(const AppHandle& app, std::string_view card_id, const Path& published) {
  if (!path_exists(published)) return ok();
  KYV_TRY(Path dir, history_card_dir(app, card_id));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec));
  KYV_TRY(auto bytes, read_bytes_if_exists(published));
  if (!bytes) return ok();
  return write_card_file(free_history_name(dir, now_unix_seconds()), *bytes);
}

Result<std::string> write_state_to_path(std::string_view card_id, const Path& path, TechCardState state) {
  KYV_TRY(std::string text, read_existing(path));
  KYV_TRY(std::string rendered, text_with_state(card_id, text, state));
  KYV_TRY_VOID(write_card_file(path, rendered));
  return rendered;
}

Result<void> publish_tech_card(const AppHandle& app, std::string_view card_id) {
  KYV_TRY_VOID(ensure_tech_cards_dirs(app));
  {
    KYV_TRY(Path draft, draft_path(app, card_id));
    CardWriteLock lock(card_id);
    KYV_TRY(auto draft_bytes, read_bytes_if_exists(draft));
    if (!draft_bytes) return fail(std::string(kNoDraftToPublish));
    if (!utf8::is_valid(*draft_bytes)) return fail("stream did not contain valid UTF-8");
    KYV_TRY(ParsedCard card, parse_frontmatter(*draft_bytes, card_id));
    if (!has_body(card)) return fail(std::string(kEmptyBody));
    KYV_TRY(Path published, published_path(app, card_id));
    KYV_TRY_VOID(backup_current_published(app, card_id, published));
    KYV_TRY_VOID(write_card_file(published, *draft_bytes));
  }
  return reconcile_tech_card_vector_index(app, card_id);
}

Result<void> update_tech_card_status(const AppHandle& app, std::string_view card_id, TechCardState state) {
  KYV_TRY_VOID(ensure_tech_cards_dirs(app));
  {
    KYV_TRY(Path published, published_path(app, card_id));
    KYV_TRY(Path draft, draft_path(app, card_id));
    CardWriteLock lock(card_id);
    const bool has_published = path_exists(published);
    const bool has_draft = path_exists(draft);
    if (!has_published && !has_draft) return fail(std::string(kCardMissing));
    if (has_published) {
      KYV_TRY_VOID(write_state_to_path(card_id, published, state));
      if (has_draft) KYV_TRY_VOID(write_state_to_path(card_id, draft, state));
    } else {
      // Only a draft. Setting it active publishes it, which needs a body;
      // the test runs before anything is written, so a refusal leaves the
      // draft as it was.
      KYV_TRY(std::string text, read_existing(draft));
      KYV_TRY(std::string rendered, text_with_state(card_id, text, state));
      if (state == TechCardState::Active) {
        KYV_TRY(ParsedCard card, parse_frontmatter(rendered, card_id));
        if (!has_body(card)) return fail(std::string(kEmptyBodyForActive));
      }
      KYV_TRY_VOID(write_card_file(draft, rendered));
      if (state == TechCardState::Active) {
        KYV_TRY_VOID(backup_current_published(app, card_id, published));
        KYV_TRY_VOID(write_card_file(published, rendered));
      }
    }
  }
  return reconcile_tech_card_vector_index(app, card_id);
}

Result<std::vector<TechCardVersionEntry>> get_tech_card_versions(const AppHandle& app, std::string_view card_id) {
  KYV_TRY_VOID(ensure_tech_cards_dirs(app));
  KYV_TRY(Path dir, history_card_dir(app, card_id));
  std::vector<TechCardVersionEntry> versions;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return versions;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error_text(ec));
    const std::string name = it->path().filename().string();
    if (!utf8::is_valid(name) || it->path().extension() != ".md") continue;
    versions.push_back({fmt::format("{}/{}", card_id, name), modified_secs(it->path())});
  }
  if (ec) return fail(os_error_text(ec));
  std::stable_sort(versions.begin(), versions.end(),
                   [](const auto& a, const auto& b) { return a.saved_at_secs > b.saved_at_secs; });
  return versions;
}

Result<void> rollback_tech_card_version(const AppHandle& app, std::string_view card_id,
                                        std::string_view history_relative_path) {
  KYV_TRY_VOID(ensure_tech_cards_dirs(app));
  KYV_TRY(Path root, tech_cards_root(app));
  KYV_TRY(Path published, published_path(app, card_id));
  // Only a file inside "history" can be restored: an absolute path, "..",
  // NUL or a link leading outside is no version.
  if (history_relative_path.empty() || history_relative_path.front() == '/')
    return fail(std::string(kVersionMissing));
  auto source = doc_store::resolve_in_root(root / "history", history_relative_path, doc_store::RootItself::Refused);
  if (!source || !path_exists(*source)) return fail(std::string(kVersionMissing));
  {
    CardWriteLock lock(card_id);
    KYV_TRY(auto bytes, read_bytes_if_exists(*source));
    if (!bytes) return fail(std::string(kVersionMissing));
    KYV_TRY_VOID(backup_current_published(app, card_id, published));
    KYV_TRY_VOID(write_card_file(published, *bytes));
  }
  return reconcile_tech_card_vector_index(app, card_id);
}

Result<void> delete_tech_card(const AppHandle& app, std::string_view card_id) {
  KYV_TRY_VOID(ensure_tech_cards_dirs(app));
  {
    KYV_TRY(Path published, published_path(app, card_id));
    KYV_TRY(Path draft, draft_path(app, card_id));
    KYV_TRY(Path history, history_card_dir(app, card_id));
    CardWriteLock lock(card_id);
    const bool has_published = path_exists(published);
    const bool has_draft = path_exists(draft);
    if (!has_published && !has_draft) return fail(std::string(kCardMissing));
    std::error_code ec;
    if (has_published && !fs::remove(published, ec) && ec) return fail(os_error_text(ec));
    if (has_draft && !fs::remove(draft, ec) && ec) return fail(os_error_text(ec));
    if (fs::exists(history, ec)) {
      fs::remove_all(history, ec);
      if (ec) return fail(os_error_text(ec));
    }
  }
  return reconcile_tech_card_vector_index(app, card_id);
}

}  // namespace kyv::tc
