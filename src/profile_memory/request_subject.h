// Whose profile a turn is about (the owner, or a peer on a chat channel),
// resolved once per turn and kept under the turn's request id while it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "profile_store/profile_store.h"

namespace kyv::profile_store {

// From the speaker block that starts the question and the session id; the
// owner when neither names a peer. A guest's channel session never yields the
// owner, whatever the block claims.
ProfileSubject resolve_rag_profile_subject(std::string_view question, const std::optional<std::string>& session_id);

// Registers the subject under the trimmed request id (a blank id registers
// nothing); a later registration replaces an earlier one.
void set_request_profile_subject(std::string_view request_id, ProfileSubject subject);
// The subject registered under the trimmed id, or the owner.
ProfileSubject request_profile_subject(std::string_view request_id);

// Removes the request's entry when destroyed.
class RequestProfileSubjectGuard {
 public:
  explicit RequestProfileSubjectGuard(std::string request_id) : request_id_(std::move(request_id)) {}
  ~RequestProfileSubjectGuard();
  RequestProfileSubjectGuard(const RequestProfileSubjectGuard&) = delete;
  RequestProfileSubjectGuard& operator=(const RequestProfileSubjectGuard&) = delete;

 private:
  std::string request_id_;
};

}  // namespace kyv::profile_store
