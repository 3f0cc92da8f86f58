// Memory namespaces: which conversation a piece of memory belongs to, and
// whether a request may see it.
//
// Every memory item that can reach a prompt belongs to the owner's own
// memory or to one session, thread, channel, peer, task or project. A request
// carries a `RequestContext`; an item is shown only when its namespace is the
// owner's or equals the context's member of that kind. Namespaces travel as
// short text keys ("owner", "session/{id}", "peer/{transport}/{id}", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace kyv::memory {

// What a request runs for; each member absent unless the caller sets it.
struct RequestContext {
  std::optional<std::string> session_id;
  std::optional<std::string> thread_id;
  std::optional<std::pair<std::string, std::string>> channel;
  std::optional<std::pair<std::string, std::string>> peer;  // (transport, primary id)
  std::optional<std::string> task_id;
  std::optional<std::string> project_id;
};

// A plain value: members are owned copies compared byte for byte.
class MemoryNamespace {
 public:
  // In tag order.
  enum class Kind : uint8_t { Owner, Session, Thread, Channel, Peer, Task, Project };

  static MemoryNamespace owner() { return MemoryNamespace(Kind::Owner, {}, {}); }
  static MemoryNamespace session(std::string id) { return MemoryNamespace(Kind::Session, std::move(id), {}); }
  static MemoryNamespace thread(std::string id) { return MemoryNamespace(Kind::Thread, std::move(id), {}); }
  static MemoryNamespace channel(std::string first, std::string second) {
    return MemoryNamespace(Kind::Channel, std::move(first), std::move(second));
  }
  static MemoryNamespace peer(std::string transport, std::string primary_id) {
    return MemoryNamespace(Kind::Peer, std::move(transport), std::move(primary_id));
  }
  static MemoryNamespace task(std::string id) { return MemoryNamespace(Kind::Task, std::move(id), {}); }
  static MemoryNamespace project(std::string id) { return MemoryNamespace(Kind::Project, std::move(id), {}); }

  // Reads a key. Fails (texts for logs) with "namespace 为空",
  // "namespace 含空段: {}", "namespace 段数不匹配 kind={}: {}" or
  // "未知 namespace kind={}: {}".
  static Result<MemoryNamespace> parse(std::string_view key);

  // The key: "owner", or the kind word and the members joined by "/", as
  // stored (nothing escaped, so a member holding "/" does not parse back).
  std::string as_key() const;

  bool visible_in(const RequestContext& context) const;

  Kind kind() const { return kind_; }
  // The first member (session/thread/task/project id, channel first part,
  // peer transport); empty for the owner.
  const std::string& first() const { return first_; }
  // The second member of a channel or peer; empty otherwise.
  const std::string& second() const { return second_; }

  bool operator==(const MemoryNamespace&) const = default;

 private:
  MemoryNamespace(Kind kind, std::string first, std::string second)
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

  Kind kind_;
  std::string first_;
  std::string second_;
};

}  // namespace kyv::memory
