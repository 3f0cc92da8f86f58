// What the command handlers of the storage modules share: the application
// handle of a call, the library store's state, and the ways an operation's
// outcome becomes a command's answer. A failure always passes through as the
// operation's own text.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "commands/command.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::doc_store::command_helpers {

inline AppHandle handle_of(const commands::Call& call) { return AppHandle{call.shell, call.states}; }

// The registered AppState, or the failure every library command gives
// without it.
inline Result<std::shared_ptr<AppState>> state_of(const commands::Call& call) {
  auto state = app_state(handle_of(call));
  if (!state) return fail("state not managed: AppState");
  return state;
}

// An operation that gives nothing answers null.
inline Result<Json> null_answer(const Result<void>& r) {
  if (!r) return fail(r.error());
  return Json(nullptr);
}

// The value through its module's `to_json` (found by argument lookup).
template <class T>
Result<Json> to_json_answer(const Result<T>& r) {
  if (!r) return fail(r.error());
  return to_json(*r);
}

// A list answers an array of each item's `to_json`.
template <class T>
Result<Json> list_answer(const Result<std::vector<T>>& r) {
  if (!r) return fail(r.error());
  Json out = Json::array();
  for (const auto& item : *r) out.push_back(to_json(item));
  return out;
}

// Nothing answers null, a value its `to_json`.
template <class T>
Result<Json> optional_answer(const Result<std::optional<T>>& r) {
  if (!r) return fail(r.error());
  if (!*r) return Json(nullptr);
  return to_json(**r);
}

}  // namespace kyv::doc_store::command_helpers
