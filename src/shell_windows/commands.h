// The front-end commands of the shell's windows, links and active editor,
// their managed states, and the shell's window-event handling.
#pragma once

#include "core/managed_state.h"

namespace kyv::commands {
class Router;
}
namespace kyv::platform {
class Shell;
struct WindowEvent;
}

namespace kyv::shell_windows {

// get_pending_open_file_paths, take_pending_kxserver_invite, the document,
// assistant, channel and desk windows' commands, and the active editor's.
void register_commands(commands::Router& router);

// What the shell does on window events: a main window shrunk below 80 px is
// centred and shown; a main window focused while hidden is restored; the
// library window saves its bounds when asked to close; a closed document,
// assistant or channel window's payload is dropped.
void handle_window_event(platform::Shell& shell, ManagedStates& states, const platform::WindowEvent& event);

}  // namespace kyv::shell_windows
