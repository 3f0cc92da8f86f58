#include "rag_host_delivery/rag_host_delivery.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ai_client/sanitize.h"
#include "core/hash.h"
#include "core/hooks.h"
#include "core/utf8.h"

namespace kyv::rag_host_delivery {
namespace {

struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Registry {
  std::mutex mu;
  std::unordered_map<std::string, std::vector<RagHostDeliveryRecord>, Hash, std::equal_to<>> map;  // guarded by mu
};

Registry& registry() {
  static Registry instance;
  return instance;
}

ChannelLookups lookups() { return hook_slots<ChannelLookups>().get(); }

std::optional<std::string> channel_kind(const doc_store::AppHandle& app, const ChannelLookups& l,
                                        std::string_view channel_id) {
  return l.channel_kind ? l.channel_kind(app, channel_id) : std::nullopt;
}

std::string transport_key(const ChannelLookups& l, std::string_view kind, std::string_view channel_id,
                          std::string_view recipient) {
  if (l.transport_session_id) return l.transport_session_id(kind, channel_id, recipient);
  return fmt::format("{}:{}:{}", kind, channel_id, recipient);
}

}  // namespace

void set_channel_lookups(ChannelLookups fn) {
  hook_slots<ChannelLookups>().update([&](ChannelLookups& s) { s = std::move(fn); });
}

uint64_t fingerprint_canonical_body(std::string_view body) {
  std::string text = ai_client::strip_hidden_blocks_internal(utf8::trim(body), false, false);
  text = ai_client::strip_leading_sent_at_lines(text);
  text.push_back(static_cast<char>(0xFF));
  return hash::siphash_64(text);
}

void register_host_delivery(std::string_view request_id, std::string_view session_id, std::string_view body) {
  const std::string_view rid = utf8::trim(request_id);
  const std::string_view sid = utf8::trim(session_id);
  if (rid.empty() || sid.empty()) return;
  RagHostDeliveryRecord record{std::string(sid), fingerprint_canonical_body(body)};
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.map.find(rid);
  if (it == r.map.end()) it = r.map.emplace(std::string(rid), std::vector<RagHostDeliveryRecord>{}).first;
  it->second.push_back(std::move(record));
}

void clear_host_delivery(std::string_view request_id) {
  const std::string_view rid = utf8::trim(request_id);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  if (auto it = r.map.find(rid); it != r.map.end()) r.map.erase(it);
}

std::optional<std::string> resolve_transport_session_for_im_dedup(const doc_store::AppHandle& app,
                                                                  std::string_view channel_id,
                                                                  std::string_view target_id,
                                                                  std::string_view peer_id,
                                                                  std::optional<std::string_view> send_target) {
  const ChannelLookups l = lookups();
  const std::string_view channel = utf8::trim(channel_id);
  if (!channel.empty()) {
    auto kind = channel_kind(app, l, channel);
    if (!kind) return std::nullopt;
    std::string_view recipient = utf8::trim(peer_id);
    if (recipient.empty()) recipient = utf8::trim(target_id);
    if (recipient.empty()) return std::nullopt;
    return transport_key(l, utf8::trim(*kind), channel, recipient);
  }
  if (!send_target) return std::nullopt;
  const std::string_view target = utf8::trim(*send_target);
  if (target.empty()) return std::nullopt;
  if (std::count(target.begin(), target.end(), ':') >= 2) return std::string(target);
  if (!l.parse_outbound_send_target) return std::nullopt;
  auto parsed = l.parse_outbound_send_target(target);
  if (!parsed) return std::nullopt;
  auto kind_of = [&](std::string_view fallback) {
    auto kind = channel_kind(app, l, parsed->channel_id);
    return kind ? std::string(utf8::trim(*kind)) : std::string(fallback);
  };
  switch (parsed->platform) {
    case SendPlatform::WeChat:
      return transport_key(l, "wechat", parsed->channel_id, parsed->recipient_id);
    case SendPlatform::Feishu:
      return transport_key(l, kind_of("feishu"), parsed->channel_id, parsed->recipient_id);
    case SendPlatform::DingTalk:
      return transport_key(l, kind_of("dingtalk"), parsed->channel_id, parsed->recipient_id);
    case SendPlatform::Telegram:
    case SendPlatform::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

bool is_duplicate_host_delivery(std::string_view request_id, const std::optional<std::string>& conversation_key,
                                std::string_view body) {
  if (!conversation_key) return false;
  const std::string_view rid = utf8::trim(request_id);
  const std::string_view key = utf8::trim(*conversation_key);
  if (rid.empty() || key.empty()) return false;
  const uint64_t fingerprint = fingerprint_canonical_body(body);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.map.find(rid);
  if (it == r.map.end()) return false;
  for (const auto& record : it->second)
    if (record.session_id == key && record.body_fingerprint == fingerprint) return true;
  return false;
}

}  // namespace kyv::rag_host_delivery
