#include "rag_outbound_log/rag_outbound_log.h"

#include <re2/re2.h>

#include <array>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/utf8.h"

namespace kyv::rag_outbound_log {
namespace {

struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Log {
  std::mutex mu;
  std::unordered_map<std::string, std::set<std::string>, Hash, std::equal_to<>> map;  // guarded by mu
};

Log& im_log() {
  static Log instance;
  return instance;
}

const RE2& strong_outbound_claim_regex() {
  static const RE2 pattern("已(发送|私信|转给|发到)");
  return pattern;
}

struct PlatformWords {
  std::string_view kind;
  std::string_view chinese;
  std::array<std::string_view, 2> latin;  // empty entries unused
};

constexpr std::array<PlatformWords, 3> kPlatformWords{{
    {"feishu", "飞书", {"feishu", "lark"}},
    {"wechat", "微信", {"wechat", ""}},
    {"dingtalk", "钉钉", {"dingtalk", ""}},
}};

}  // namespace

void record_im_success(std::string_view request_id, std::string_view kind) {
  const std::string_view rid = utf8::trim(request_id);
  if (rid.empty()) return;
  std::string k = utf8::to_lower(utf8::trim(kind));
  if (k == "lark") k = "feishu";
  if (k.empty() || k == "unknown") return;
  auto& l = im_log();
  std::lock_guard lock(l.mu);
  auto it = l.map.find(rid);
  if (it == l.map.end()) it = l.map.emplace(std::string(rid), std::set<std::string>{}).first;
  it->second.insert(std::move(k));
}

void audit_assistant_text_outbound_claims(std::string_view request_id, std::string& answer) {
  const std::string_view rid = utf8::trim(request_id);
  if (rid.empty() || utf8::trim(answer).empty()) return;
  if (!RE2::PartialMatch(answer, strong_outbound_claim_regex())) return;
  const std::string lower = utf8::to_lower(answer);
  std::vector<std::string_view> claimed;
  for (const auto& words : kPlatformWords) {
    bool named = answer.find(words.chinese) != std::string::npos;
    for (std::string_view latin : words.latin)
      if (!latin.empty() && lower.find(latin) != std::string::npos) named = true;
    if (named) claimed.push_back(words.kind);
  }
  if (claimed.empty()) return;
  std::set<std::string> logged;
  {
    auto& l = im_log();
    std::lock_guard lock(l.mu);
    if (auto it = l.map.find(rid); it != l.map.end()) logged = it->second;
  }
  for (std::string_view kind : claimed) {
    if (!logged.contains(std::string(kind))) {
      answer += kUndeliveredNote;
      return;
    }
  }
}

void clear(std::string_view request_id) {
  const std::string_view rid = utf8::trim(request_id);
  auto& l = im_log();
  std::lock_guard lock(l.mu);
  if (auto it = l.map.find(rid); it != l.map.end()) l.map.erase(it);
}

}  // namespace kyv::rag_outbound_log
