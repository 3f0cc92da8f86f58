#include "doc_store/deferred_images.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>

#include "core/json_util.h"
#include "core/utf8.h"
#include "doc_store/library_root.h"
#include "doc_store/paths.h"
#include "doc_store/text_util.h"

namespace kyv::doc_store {

namespace fs = std::filesystem;

std::atomic<uint64_t> DEFERRED_REQ_SEQ{0};

std::string next_deferred_request_id() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  uint64_t seq = DEFERRED_REQ_SEQ.fetch_add(1) + 1;
  return fmt::format("deferred-{}-{}", ms < 0 ? 0 : ms, seq);
}

Json to_json(const DocumentDeferredReadResult& r) {
  Json j = Json::object();
  j["content"] = r.content;
  j["deferred_request_id"] = json_util::value_or_null(r.deferred_request_id);
  j["deferred_image_count"] = r.deferred_image_count;
  return j;
}

Json to_json(const DeferredImageItem& item) {
  Json j = Json::object();
  j["placeholder"] = item.placeholder;
  j["src"] = item.src;
  return j;
}

Json to_json(const std::vector<DeferredImageItem>& items) {
  Json arr = Json::array();
  for (const auto& i : items) arr.push_back(to_json(i));
  return arr;
}

DeferredSplit defer_inline_images(const std::string& text, const std::string& request_id) {
  // RE2 runs in linear time, so megabytes of base64 cannot blow the stack.
  static const RE2 kInline(R"re(!\[[^\]]*\]\((data:image/[A-Za-z0-9.+-]+;base64,[A-Za-z0-9+/=]+)(\s+"[^"]*")?\))re");
  DeferredSplit out;
  std::string_view input(text);
  re2::StringPiece groups[2];
  size_t pos = 0;
  int n = 0;
  while (pos <= input.size() &&
         kInline.Match(re2::StringPiece(input.data(), input.size()), pos, input.size(), RE2::UNANCHORED, groups, 2)) {
    ++n;
    std::string_view whole(groups[0].data(), groups[0].size());
    std::string_view data(groups[1].data(), groups[1].size());
    size_t start = static_cast<size_t>(whole.data() - input.data());
    out.content.append(input.substr(pos, start - pos));
    std::string final_text = fmt::format("{}{}/{}", kDeferredImagePrefix, request_id, n);
    // The data address occurs once inside the match: replace that occurrence.
    size_t data_off = static_cast<size_t>(data.data() - whole.data());
    out.content.append(whole.substr(0, data_off));
    out.content.append(final_text);
    out.content.append(whole.substr(data_off + data.size()));
    out.items.push_back(DeferredImageItem{final_text, std::string(data)});
    pos = start + whole.size();
    if (whole.empty()) ++pos;
  }
  if (pos < input.size()) out.content.append(input.substr(pos));
  return out;
}

Result<DocumentDeferredReadResult> document_read_deferred_images(AppState& state, const std::string& path) {
  std::optional<fs::path> root;
  {
    std::lock_guard root_lock(state.library_path_mu);  // the read runs without it
    root = state.library_path;
  }
  if (!root) return fail(kNoLibraryText);
  KYV_TRY(auto full, resolve_in_root(*root, path, RootItself::Allowed));
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return fail("文件不存在");
  std::ifstream in(full, std::ios::binary);
  if (!in) return fail(detail::os_error_text(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");

  DocumentDeferredReadResult result;
  std::string request_id;
  // The id is only spent when the document has an inline image.
  static const RE2 kAny(R"re(!\[[^\]]*\]\(data:image/[A-Za-z0-9.+-]+;base64,[A-Za-z0-9+/=]+(\s+"[^"]*")?\))re");
  if (!RE2::PartialMatch(text, kAny)) {
    result.content = std::move(text);
    return result;
  }
  request_id = next_deferred_request_id();
  auto split = defer_inline_images(text, request_id);
  result.content = std::move(split.content);
  result.deferred_request_id = request_id;
  result.deferred_image_count = split.items.size();
  {
    std::lock_guard lock(state.deferred_images_mu);
    state.deferred_images[request_id] = std::move(split.items);
  }
  return result;
}

std::vector<DeferredImageItem> document_get_deferred_images(AppState& state, const std::string& request_id) {
  std::lock_guard lock(state.deferred_images_mu);
  auto it = state.deferred_images.find(request_id);
  if (it == state.deferred_images.end()) return {};
  return it->second;
}

void document_clear_deferred_images(AppState& state, const std::string& request_id) {
  std::lock_guard lock(state.deferred_images_mu);
  state.deferred_images.erase(request_id);
}

// Depth first, in directory order, with an explicit stack of open folders.
// Each real folder is visited once (by device and inode), so a link looping
// back adds nothing, and a folder link that leaves the library is passed over.
Result<void> walk_image_paths(const fs::path& base, const fs::path& folder, std::vector<std::string>& out) {
  std::set<std::pair<dev_t, ino_t>> visited;
  auto first_visit = [&](const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return false;
    return visited.emplace(st.st_dev, st.st_ino).second;
  };
  std::error_code ec;
  std::vector<fs::directory_iterator> open;
  open.emplace_back(folder, ec);
  if (ec) return fail(detail::os_error_text(ec));
  first_visit(folder);
  while (!open.empty()) {
    fs::directory_iterator& it = open.back();
    if (it == fs::directory_iterator()) {
      open.pop_back();
      if (!open.empty()) {
        open.back().increment(ec);
        if (ec) return fail(detail::os_error_text(ec));
      }
      continue;
    }
    const fs::path path = it->path();
    std::string name = detail::lossy(path.filename());
    std::error_code tec;
    std::string rel = detail::slashes(detail::lossy(path.lexically_relative(base)));
    if (!name.starts_with(".") && it->is_directory(tec)) {
      const bool skipped = rel == "KYV/image-store" || rel.starts_with("KYV/image-store/") ||
                           (it->is_symlink(tec) && !ensure_leads_inside(base, path)) || !first_visit(path);
      if (!skipped) {
        open.emplace_back(path, ec);  // entered; the parent moves on once it is done
        if (ec) return fail(detail::os_error_text(ec));
        continue;
      }
    } else if (!name.starts_with(".")) {
      if (auto ext = extension_lowercase(path); ext && is_discoverable_image_extension(*ext)) out.push_back(rel);
    }
    it.increment(ec);
    if (ec) return fail(detail::os_error_text(ec));
  }
  return ok();
}

Result<std::vector<std::string>> list_image_paths_for_base(const fs::path& base) {
  std::vector<std::string> out;
  KYV_TRY_VOID(walk_image_paths(base, base, out));
  return out;
}

}  // namespace kyv::doc_store
