#include "plan_channel_revision/plan_channel_revision.h"

#include <array>
#include <map>
#include <mutex>

#include "core/utf8.h"

namespace kyv::plan_channel_revision {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> pending;  // guarded by mu
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

bool channel_session_is_external_transport(std::optional<std::string_view> session_id) {
  if (!session_id) return false;
  const std::string_view id = utf8::trim(*session_id);
  static constexpr std::array<std::string_view, 4> kPrefixes{"wechat:", "feishu:", "lark:", "telegram:"};
  for (std::string_view prefix : kPrefixes)
    if (id.starts_with(prefix)) return true;
  return false;
}

void register_channel_pending_plan(std::string_view session_id, std::string_view plan_id) {
  const std::string_view sid = utf8::trim(session_id);
  if (sid.empty() || utf8::trim(plan_id).empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.pending.insert_or_assign(std::string(sid), std::string(plan_id));
}

std::optional<std::string> peek_channel_pending_plan(std::string_view session_id) {
  const std::string_view sid = utf8::trim(session_id);
  if (sid.empty()) return std::nullopt;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.pending.find(sid);
  if (it == r.pending.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> take_channel_pending_plan(std::string_view session_id) {
  const std::string_view sid = utf8::trim(session_id);
  if (sid.empty()) return std::nullopt;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.pending.find(sid);
  if (it == r.pending.end()) return std::nullopt;
  std::string plan_id = std::move(it->second);
  r.pending.erase(it);
  return plan_id;
}

}  // namespace kyv::plan_channel_revision
