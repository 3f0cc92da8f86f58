// CancelTokenStore: the process-wide registry of request cancellation.
//
// A long assistant request (a question turn, a resumed turn, a plan step, a
// delegated run, a host turn) carries a caller-chosen request id. The request
// marks the id in flight when it starts (RagRequestCancelGuard); each model
// call inside it registers the id and gets a CancelToken; checkpoints between
// steps ask cancel_pending; when the request ends the guard releases the id.
//
// A cancel is accepted only for an id that is registered or in flight; a
// cancel for any other id is not remembered. An accepted cancel stays pending
// until release_request: every later register of the id returns a token that
// is already cancelled.
//
// A token the store lets go of is closed, never left dangling: replacing the
// id's registration closes the earlier token, and unregister and
// release_request close the token they forget. Whoever still waits on such a
// token wakes and stops, since no cancel could reach it any more. A token
// already cancelled stays cancelled.
//
// Ids compare byte for byte (no trimming, no case folding). Each table has its
// own lock and no operation holds two at once, so the steps of one operation
// are not atomic together; what callers can count on: once cancel has recorded
// the id as pending, every later cancel_pending and register sees it, and a
// token registered before that is cancelled.
//
// One instance per process, created at start-up and handed out through the
// managed states (ManagedStates::get<CancelTokenStore>()).
#pragma once

#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/cancel.h"
#include "core/managed_state.h"

namespace kyv {

class CancelTokenStore {
 public:
  CancelTokenStore() = default;
  CancelTokenStore(const CancelTokenStore&) = delete;
  CancelTokenStore& operator=(const CancelTokenStore&) = delete;

  // Registers a new token for the id and closes the one it replaces. The new
  // token starts cancelled when a cancel for the id is pending.
  CancelToken register_token(const std::string& request_id);

  // Forgets and closes the id's token; pending and in-flight marks stay.
  void unregister(const std::string& request_id);
  // The same, only while `own` is still the id's token: a caller leaving
  // cannot close a registration made after its own.
  void unregister(const std::string& request_id, const CancelToken& own);

  void mark_in_flight(const std::string& request_id);

  // Records the cancel and cancels the registered token, when the id is
  // registered or in flight; otherwise does nothing at all.
  void cancel(const std::string& request_id);

  bool cancel_pending(const std::string& request_id) const;

  // Forgets everything recorded for the id and closes its token.
  void release_request(const std::string& request_id);

 private:
  std::optional<CancelToken> take_token(const std::string& request_id);

  mutable std::mutex tokens_mu_;
  std::unordered_map<std::string, CancelToken> tokens_;  // guarded by tokens_mu_

  mutable std::mutex pending_mu_;
  std::unordered_set<std::string> pending_cancels_;  // guarded by pending_mu_

  mutable std::mutex in_flight_mu_;
  std::unordered_set<std::string> in_flight_;  // guarded by in_flight_mu_
};

// Scope guard of one request: marks the id in flight on construction; on
// destruction clears the turn pipeline's delivery and outbound records for
// the id and releases it from the store. Without a managed store the registry
// steps are skipped.
class RagRequestCancelGuard {
 public:
  RagRequestCancelGuard(const ManagedStates& states, std::string request_id);
  ~RagRequestCancelGuard();
  RagRequestCancelGuard(const RagRequestCancelGuard&) = delete;
  RagRequestCancelGuard& operator=(const RagRequestCancelGuard&) = delete;

  const std::string& request_id() const { return request_id_; }

 private:
  std::shared_ptr<CancelTokenStore> store_;  // fixed after construction; may be null
  std::string request_id_;
};

}  // namespace kyv
