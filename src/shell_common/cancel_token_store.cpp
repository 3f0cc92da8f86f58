#include "shell_common/cancel_token_store.h"

#include <optional>

#include "shell_common/request_hooks.h"

namespace kyv {

CancelToken CancelTokenStore::register_token(const std::string& request_id) {
  bool already_cancelled;
  {
    std::lock_guard lock(pending_mu_);
    already_cancelled = pending_cancels_.contains(request_id);
  }
  CancelToken token;
  if (already_cancelled) token.cancel();
  std::optional<CancelToken> replaced;
  {
    std::lock_guard lock(tokens_mu_);
    if (auto it = tokens_.find(request_id); it != tokens_.end()) {
      replaced = std::move(it->second);
      it->second = token;
    } else {
      tokens_.emplace(request_id, token);
    }
  }
  // Closed outside the lock: its callbacks may call back into the store.
  if (replaced) replaced->close();
  return token;
}

std::optional<CancelToken> CancelTokenStore::take_token(const std::string& request_id) {
  std::lock_guard lock(tokens_mu_);
  auto it = tokens_.find(request_id);
  if (it == tokens_.end()) return std::nullopt;
  CancelToken token = std::move(it->second);
  tokens_.erase(it);
  return token;
}

void CancelTokenStore::unregister(const std::string& request_id) {
  if (auto forgotten = take_token(request_id)) forgotten->close();
}

void CancelTokenStore::unregister(const std::string& request_id, const CancelToken& own) {
  {
    std::lock_guard lock(tokens_mu_);
    auto it = tokens_.find(request_id);
    if (it == tokens_.end() || !it->second.same_as(own)) return;
    tokens_.erase(it);
  }
  own.close();
}

void CancelTokenStore::mark_in_flight(const std::string& request_id) {
  std::lock_guard lock(in_flight_mu_);
  in_flight_.insert(request_id);
}

void CancelTokenStore::cancel(const std::string& request_id) {
  bool registered;
  {
    std::lock_guard lock(tokens_mu_);
    registered = tokens_.contains(request_id);
  }
  bool running;
  {
    std::lock_guard lock(in_flight_mu_);
    running = in_flight_.contains(request_id);
  }
  if (!registered && !running) return;
  {
    std::lock_guard lock(pending_mu_);
    pending_cancels_.insert(request_id);
  }
  // The token's callbacks run outside the lock so that they may call back into
  // the store. A register that replaces the token meanwhile reads the pending
  // mark set above and starts cancelled, so nothing is missed.
  std::optional<CancelToken> token;
  {
    std::lock_guard lock(tokens_mu_);
    if (auto it = tokens_.find(request_id); it != tokens_.end()) token = it->second;
  }
  if (token) token->cancel();
}

bool CancelTokenStore::cancel_pending(const std::string& request_id) const {
  std::lock_guard lock(pending_mu_);
  return pending_cancels_.contains(request_id);
}

void CancelTokenStore::release_request(const std::string& request_id) {
  {
    std::lock_guard lock(pending_mu_);
    pending_cancels_.erase(request_id);
  }
  std::optional<CancelToken> forgotten = take_token(request_id);
  {
    std::lock_guard lock(in_flight_mu_);
    in_flight_.erase(request_id);
  }
  if (forgotten) forgotten->close();
}

RagRequestCancelGuard::RagRequestCancelGuard(const ManagedStates& states, std::string request_id)
    : store_(states.get<CancelTokenStore>()), request_id_(std::move(request_id)) {
  if (store_) store_->mark_in_flight(request_id_);
}

RagRequestCancelGuard::~RagRequestCancelGuard() {
  request_hooks::clear_host_delivery(request_id_);
  request_hooks::clear_outbound_log(request_id_);
  if (store_) store_->release_request(request_id_);
}

}  // namespace kyv
