// Which window holds the active editor, with the front end's description of
// that editor (a JSON text kept as it arrives). Edits meant for the active
// editor are broadcast as "apply-edit" while its window exists.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/managed_state.h"
#include "core/result.h"

namespace kyv::platform {
class Shell;
}

namespace kyv::shell_windows {

struct ActiveEditorState {
  void set(std::string window_label, std::string context_json);
  // (window label, context), none before the first set.
  std::optional<std::pair<std::string, std::string>> get() const;
  std::optional<std::string> get_active_label() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::pair<std::string, std::string>> pair_;  // guarded by mu_
};

// Sends the instruction to the active editor's window (to every window, in
// fact: the label only decides whether it is sent). True when sent.
Result<bool> apply_edit_to_active_window_impl(platform::Shell& shell, ManagedStates& states,
                                              const std::string& instruction_json);

}  // namespace kyv::shell_windows
