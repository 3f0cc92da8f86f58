#include "memory/namespace.h"

#include <fmt/format.h>

#include <vector>

#include "core/utf8.h"

namespace kyv::memory {

namespace {

std::vector<std::string_view> split_slashes(std::string_view text) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(text.substr(start));
      return segments;
    }
    segments.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

const char* kind_word(MemoryNamespace::Kind kind) {
  switch (kind) {
    case MemoryNamespace::Kind::Owner: return "owner";
    case MemoryNamespace::Kind::Session: return "session";
    case MemoryNamespace::Kind::Thread: return "thread";
    case MemoryNamespace::Kind::Channel: return "channel";
    case MemoryNamespace::Kind::Peer: return "peer";
    case MemoryNamespace::Kind::Task: return "task";
    case MemoryNamespace::Kind::Project: return "project";
  }
  return "owner";
}

bool same(const std::optional<std::string>& member, const std::string& value) {
  return member.has_value() && *member == value;
}

bool same(const std::optional<std::pair<std::string, std::string>>& member, const std::string& first,
          const std::string& second) {
  return member.has_value() && member->first == first && member->second == second;
}

}  // namespace

Result<MemoryNamespace> MemoryNamespace::parse(std::string_view key) {
  const std::string_view text = utf8::trim(key);
  if (text.empty()) return fail("namespace 为空");
  const auto segments = split_slashes(text);
  for (std::string_view segment : segments) {
    if (utf8::trim(segment).empty()) return fail(fmt::format("namespace 含空段: {}", text));
  }
  const std::string_view kind = segments[0];
  auto count_mismatch = [&] { return fail(fmt::format("namespace 段数不匹配 kind={}: {}", kind, text)); };
  const std::string second = segments.size() > 1 ? std::string(segments[1]) : std::string();
  if (kind == "owner") {
    if (segments.size() != 1) return count_mismatch();
    return owner();
  }
  if (kind == "session" || kind == "thread" || kind == "task" || kind == "project") {
    if (segments.size() != 2) return count_mismatch();
    if (kind == "session") return session(second);
    if (kind == "thread") return thread(second);
    if (kind == "task") return task(second);
    return project(second);
  }
  if (kind == "channel" || kind == "peer") {
    if (segments.size() != 3) return count_mismatch();
    std::string third(segments[2]);
    return kind == "channel" ? channel(second, std::move(third)) : peer(second, std::move(third));
  }
  return fail(fmt::format("未知 namespace kind={}: {}", kind, text));
}

std::string MemoryNamespace::as_key() const {
  switch (kind_) {
    case Kind::Owner: return "owner";
    case Kind::Channel:
    case Kind::Peer: return fmt::format("{}/{}/{}", kind_word(kind_), first_, second_);
    default: return fmt::format("{}/{}", kind_word(kind_), first_);
  }
}

bool MemoryNamespace::visible_in(const RequestContext& context) const {
  switch (kind_) {
    case Kind::Owner: return true;
    case Kind::Session: return same(context.session_id, first_);
    case Kind::Thread: return same(context.thread_id, first_);
    case Kind::Channel: return same(context.channel, first_, second_);
    case Kind::Peer: return same(context.peer, first_, second_);
    case Kind::Task: return same(context.task_id, first_);
    case Kind::Project: return same(context.project_id, first_);
  }
  return false;
}

}  // namespace kyv::memory
