#include "shell_windows/active_editor.h"

#include "platform/shell.h"

namespace kyv::shell_windows {

void ActiveEditorState::set(std::string window_label, std::string context_json) {
  std::lock_guard lock(mu_);
  pair_.emplace(std::move(window_label), std::move(context_json));
}

std::optional<std::pair<std::string, std::string>> ActiveEditorState::get() const {
  std::lock_guard lock(mu_);
  return pair_;
}

std::optional<std::string> ActiveEditorState::get_active_label() const {
  std::lock_guard lock(mu_);
  if (!pair_) return std::nullopt;
  return pair_->first;
}

Result<bool> apply_edit_to_active_window_impl(platform::Shell& shell, ManagedStates& states,
                                              const std::string& instruction_json) {
  auto state = states.get<ActiveEditorState>();
  if (!state) return fail("ActiveEditorState 未初始化");
  auto label = state->get_active_label();
  if (!label || !shell.window(*label)) return false;
  shell.emit("apply-edit", instruction_json);
  return true;
}

}  // namespace kyv::shell_windows
