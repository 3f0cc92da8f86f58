// The shell's windows and what reaches the program from outside: document,
// assistant, channel and desk windows with their payloads, the active
// editor, deep links and opened files, the single-instance hand-over, the
// tray and the desktop entry of the link handler.
#pragma once

#include "shell_windows/active_editor.h"
#include "shell_windows/commands.h"
#include "shell_windows/deep_links.h"
#include "shell_windows/desk_aux.h"
#include "shell_windows/desktop_entry.h"
#include "shell_windows/doc_window.h"
#include "shell_windows/pending.h"
#include "shell_windows/single_instance.h"
#include "shell_windows/tray.h"
