#include "doc_store/recent_files.h"

#include <chrono>
#include <filesystem>
#include <queue>
#include <tuple>

#include "doc_store/documents.h"
#include "doc_store/paths.h"
#include "doc_store/text_util.h"

namespace kyv::doc_store {

namespace fs = std::filesystem;

namespace {
constexpr auto kScanBudget = std::chrono::milliseconds(300);
constexpr uint64_t kFileBudget = 4999;  // the scan stops once more files than this were counted
}  // namespace

Json to_json(const std::vector<DocumentRecentItem>& items) {
  Json arr = Json::array();
  for (const auto& i : items) {
    Json j = Json::object();
    j["path"] = i.path;
    j["name"] = i.name;
    j["mtime_ms"] = i.mtime_ms;
    arr.push_back(std::move(j));
  }
  return arr;
}

Result<std::vector<DocumentRecentItem>> document_list_recent_at_base(const AppHandle& app, const std::string& base_path,
                                                                     std::optional<uint32_t> limit_arg) {
  std::error_code ec;
  if (base_path.empty() || !fs::is_directory(base_path, ec)) return fail("无效的库根路径");
  size_t limit = limit_arg ? std::max<uint32_t>(1, std::min<uint32_t>(*limit_arg, 100)) : 20;
  auto start = std::chrono::steady_clock::now();
  auto over_time = [&] { return std::chrono::steady_clock::now() - start >= kScanBudget; };
  fs::path root = canonical_or_self(fs::path(base_path));

  using Candidate = std::tuple<uint64_t, std::string, std::string>;  // (time, rel, name)
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> best;  // min-heap
  std::vector<fs::path> stack{root};
  uint64_t files = 0;
  bool stop = false;
  while (!stack.empty() && !stop) {
    if (over_time()) break;
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (over_time() || files > kFileBudget) {
        stop = true;
        break;
      }
      std::string name = detail::lossy(it->path().filename());
      if (name.starts_with(".")) continue;
      std::string rel = detail::slashes(detail::lossy(it->path().lexically_relative(root)));
      std::error_code tec;
      if (it->is_directory(tec)) {
        if (!should_skip_recent_scan_path(rel)) stack.push_back(it->path());
        continue;
      }
      ++files;
      auto ext = extension_lowercase(it->path());
      if (!ext || !is_indexable_extension(*ext) || should_skip_recent_scan_path(rel)) continue;
      uint64_t mtime = document_file_metadata_for_full_path(it->path()).value_or(0);
      best.emplace(mtime, rel, name);
      if (best.size() > limit) best.pop();
    }
  }
  std::vector<DocumentRecentItem> items;
  while (!best.empty()) {
    auto [t, rel, name] = best.top();
    best.pop();
    items.push_back(DocumentRecentItem{rel, name, t});
  }
  std::sort(items.begin(), items.end(), [](const DocumentRecentItem& a, const DocumentRecentItem& b) {
    if (a.mtime_ms != b.mtime_ms) return a.mtime_ms > b.mtime_ms;
    return a.path < b.path;
  });
  if (items.size() > limit) items.resize(limit);
  std::string key = library_base_storage_key(fs::path(base_path));
  for (const auto& i : items) (void)upsert_library_recent_file(app, key, i.path, i.name, i.mtime_ms);
  return items;
}

}  // namespace kyv::doc_store
