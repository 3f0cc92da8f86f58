#include "profile_memory/request_subject.h"

#include <map>
#include <mutex>

#include "channel_archive/display_names.h"
#include "channel_archive/session_id.h"
#include "core/utf8.h"
#include "plan_channel_revision/plan_channel_revision.h"

namespace kyv::profile_store {

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, ProfileSubject, std::less<>> subjects;
};

Registry& rag_subjects() {
  static Registry registry;
  return registry;
}

// What the speaker block says about the sender.
struct SpeakerFields {
  std::string channel;
  std::string sender_id;
  std::string actor_class;
  std::optional<std::string> display_name;
};

std::optional<SpeakerFields> speaker_fields(std::string_view question) {
  const auto lines = channel_archive::speaker_block_lines(question);
  if (!lines) return std::nullopt;
  SpeakerFields f;
  constexpr std::string_view kColon = "：";
  for (const std::string& raw : *lines) {
    std::string_view line = utf8::trim(raw);
    while (line.starts_with("- ")) line.remove_prefix(2);
    line = utf8::trim(line);
    if (line.starts_with("渠道：")) {
      f.channel = std::string(utf8::trim(line.substr(std::string_view("渠道：").size())));
      continue;
    }
    const size_t colon = line.find(kColon);
    if (colon == std::string_view::npos) continue;
    const std::string_view key = utf8::trim(line.substr(0, colon));
    const std::string_view value = utf8::trim(line.substr(colon + kColon.size()));
    if (key.size() < 2) continue;
    if (utf8::eq_ignore_ascii_case(key, "actorClass") && !value.empty()) f.actor_class = utf8::to_ascii_lower(value);
    if ((key.ends_with("Id") || key.ends_with("ID")) && key != "channelId" && key != "sessionId" &&
        f.sender_id.empty())
      f.sender_id = std::string(value);
    if (key == "展示名" && !value.empty() && !value.starts_with("（")) f.display_name = std::string(value);
  }
  if (f.channel.empty() || f.sender_id.empty()) return std::nullopt;
  return f;
}

std::string before_first_colon(std::string_view text) { return std::string(text.substr(0, text.find(':'))); }

}  // namespace

ProfileSubject resolve_rag_profile_subject(std::string_view question, const std::optional<std::string>& session_id) {
  const auto speaker = speaker_fields(question);
  const std::string_view session = session_id ? utf8::trim(*session_id) : std::string_view();
  const auto parts =
      session.empty() ? std::nullopt : channel_archive::parse_channel_memory_session_id(session);
  // A channel memory session knows the sender's role: the block that a sender
  // could forge may name the peer, never promote a guest to the owner.
  if (parts) {
    if (parts->role == "owner") return ProfileSubject::owner();
    if (speaker) return ProfileSubject::peer(speaker->channel, speaker->sender_id, speaker->display_name);
    return ProfileSubject::peer(before_first_colon(parts->transport_session_id), parts->speaker_id);
  }
  if (speaker) {
    if (speaker->actor_class == "owner") return ProfileSubject::owner();
    return ProfileSubject::peer(speaker->channel, speaker->sender_id, speaker->display_name);
  }
  if (!session.empty() && plan_channel_revision::channel_session_is_external_transport(session))
    return ProfileSubject::peer(before_first_colon(session), "unknown");
  return ProfileSubject::owner();
}

void set_request_profile_subject(std::string_view request_id, ProfileSubject subject) {
  const std::string_view id = utf8::trim(request_id);
  if (id.empty()) return;
  auto& r = rag_subjects();
  std::lock_guard guard(r.lock);
  r.subjects.insert_or_assign(std::string(id), std::move(subject));
}

ProfileSubject request_profile_subject(std::string_view request_id) {
  const std::string_view id = utf8::trim(request_id);
  if (id.empty()) return ProfileSubject::owner();
  auto& r = rag_subjects();
  std::lock_guard guard(r.lock);
  auto it = r.subjects.find(id);
  return it == r.subjects.end() ? ProfileSubject::owner() : it->second;
}

RequestProfileSubjectGuard::~RequestProfileSubjectGuard() {
  const std::string_view id = utf8::trim(request_id_);
  if (id.empty()) return;
  auto& r = rag_subjects();
  std::lock_guard guard(r.lock);
  if (auto it = r.subjects.find(id); it != r.subjects.end()) r.subjects.erase(it);
}

}  // namespace kyv::profile_store
