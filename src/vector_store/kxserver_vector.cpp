#include "vector_store/kxserver_vector.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include "core/json_parse.h"
#include "core/env.h"
#include "core/http.h"
#include "core/log.h"
#include "core/utf8.h"
#include "vector_store/blocking_task.h"
#include "vector_store/retrieval_perf.h"

namespace kyv::kxserver_vector {

namespace {

struct Provider {
  std::mutex mu;
  std::function<std::optional<SessionCredentials>()> fn;  // guarded by mu
};
Provider& provider() {
  static Provider p;
  return p;
}

std::optional<SessionCredentials> session_copy() {
  std::function<std::optional<SessionCredentials>()> fn;
  {
    std::lock_guard lock(provider().mu);
    fn = provider().fn;
  }
  return fn ? fn() : std::nullopt;
}

// A member that must be a string when present; `null_ok` lets null count as absent.
Result<std::optional<std::string_view>> string_member(const Json& object, const char* key, bool null_ok) {
  auto it = object.find(key);
  if (it == object.end() || (null_ok && it->is_null())) return std::optional<std::string_view>();
  if (!it->is_string()) return fail(fmt::format("invalid type for `{}`: expected a string", key));
  return std::optional<std::string_view>(it->get_ref<const std::string&>());
}

Result<std::vector<ChunkHit>> parse_answer(std::string_view body) {
  KYV_TRY(Json parsed, parse_json_unmarked(body));
  if (!parsed.is_object()) return fail("invalid type: expected a SearchResponse object");
  std::vector<ChunkHit> hits;
  auto rows = parsed.find("hits");
  if (rows == parsed.end()) return hits;
  if (!rows->is_array()) return fail("invalid type for `hits`: expected a sequence");
  for (const auto& row : *rows) {
    if (!row.is_object()) return fail("invalid type: expected a SearchHit object");
    KYV_TRY(auto library, string_member(row, "libraryName", false));
    KYV_TRY(auto path, string_member(row, "path", false));
    KYV_TRY(auto title, string_member(row, "title", true));
    KYV_TRY(auto snippet, string_member(row, "snippet", true));
    std::optional<double> score;
    if (auto s = row.find("score"); s != row.end() && !s->is_null()) {
      if (!s->is_number()) return fail("invalid type for `score`: expected a number");
      score = s->get<double>();
    }
    if (auto hit = hit_from_row(library.value_or(""), path.value_or(""), title, snippet, score))
      hits.push_back(std::move(*hit));
  }
  return hits;
}

}  // namespace

void set_session_provider(std::function<std::optional<SessionCredentials>()> fn) {
  std::lock_guard lock(provider().mu);
  provider().fn = std::move(fn);
}

std::chrono::milliseconds timeout_from_text(std::optional<std::string_view> text) {
  constexpr std::chrono::milliseconds fallback{5000};
  if (!text) return fallback;
  auto t = utf8::trim(*text);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return fallback;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return fallback;
  return std::chrono::milliseconds(std::clamp<uint64_t>(value, 500, 45000));
}

std::optional<ChunkHit> hit_from_row(std::string_view library_name, std::string_view path,
                                     std::optional<std::string_view> title, std::optional<std::string_view> snippet,
                                     std::optional<double> score) {
  auto library = utf8::trim(library_name);
  auto doc = utf8::trim(path);
  if (library.empty() || doc.empty()) return std::nullopt;
  ChunkHit hit;
  hit.source_id = vector_store::kKxserverSourceId;
  hit.path = fmt::format("{}{}{}", library, '\0', doc);
  std::string_view title_text = title.value_or("");
  std::string_view snippet_text = snippet.value_or("");
  hit.text = utf8::trim(title_text).empty()
                 ? fmt::format("[在线库 {}/{}]\n{}", library, doc, snippet_text)
                 : fmt::format("[在线库 {}/{}] {}\n{}", library, doc, title_text, snippet_text);
  double clamped = std::clamp(score.value_or(0.0), 0.0, 1.0);
  if (std::isnan(clamped)) clamped = 0.0;
  hit.vector_score = static_cast<float>(clamped);
  hit.score = static_cast<float>(clamped);
  return hit;
}

Result<std::vector<ChunkHit>> search_blocking(const std::string& query, uint64_t top_k,
                                              const std::optional<std::string>& library_name) {
  auto session = session_copy();
  if (!session) return fail("未登录在线文档库");
  std::string base(utf8::trim(session->business_base_url));
  while (base.ends_with('/')) base.pop_back();
  auto token = utf8::trim(session->access_token);
  if (base.empty() || token.empty()) return fail("在线文档库登录态无效");

  Json body = Json::object();
  if (library_name && !utf8::trim(*library_name).empty()) body["libraryName"] = utf8::trim(*library_name);
  body["query"] = utf8::trim(query);
  body["topK"] = top_k;

  http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/api/v1/plugins/public-documents/vector/search", base);
  request.headers = {{"Authorization", fmt::format("Bearer {}", token)},
                     {"Content-Type", "application/json"},
                     {"User-Agent", kUserAgent}};
  request.body = dump_compact(body);
  auto timeout = timeout_from_text(env::get("KYV_KXSERVER_VECTOR_TIMEOUT_MS"));
  request.connect_timeout = timeout;
  request.overall_timeout = timeout;
  request.max_response_size = 64u << 20;
  auto response = http::send(request);
  if (!response) return fail(fmt::format("在线库检索请求失败: {}", response.error()));
  if (response->status == 401) return fail("在线文档库登录已失效，请重新登录");
  if (!response->success()) {
    std::string detail;
    if (!response->body.empty() && utf8::is_valid(response->body))
      detail = fmt::format(": {}", utf8::prefix_chars(response->body, 240));
    return fail(fmt::format("在线库检索 HTTP {} {}{}", response->status, http::canonical_reason(response->status), detail));
  }
  auto hits = parse_answer(response->body);
  if (!hits) return fail(fmt::format("在线库检索响应解析失败: {}", hits.error()));
  return hits;
}

std::vector<ChunkHit> search_kxserver_docs_lenient(const std::string& query, uint64_t limit,
                                                   const std::optional<std::string>& library_name) {
  vector_store::retrieval_perf::StageTimer timer("remote");
  if (limit == 0 || utf8::trim(query).empty()) return {};
  auto outcome = vector_store::spawn_blocking<std::vector<ChunkHit>>(
                     [query, limit, library_name] { return search_blocking(query, limit, library_name); })
                     .get();
  if (!outcome) {
    log::raw(fmt::format("[kxserver_vector] task failed: {}", outcome.error()));
    return {};
  }
  if (!*outcome) {
    log::raw(fmt::format("[kxserver_vector] {}", outcome->error()));
    return {};
  }
  return std::move(**outcome);
}

}  // namespace kyv::kxserver_vector
