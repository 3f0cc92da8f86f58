// Crash capture: a plain-text report of every crash, written to the crash
// directory before the process goes down, ending with the last breadcrumbs
// (short notes of recent events the front end and the shell record).
//
// Two kinds of crash are caught:
// - std::terminate (an uncaught exception, or terminate called directly);
// - the fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. Their
//   handler runs on an alternate stack (the thread that calls `install` and
//   every executor, pool and timer thread has one, so a stack overflow there
//   is still reported) and writes with
//   async-signal-safe calls only: no allocation, no stdio, breadcrumbs copied
//   under a try-lock.
// After writing, the handler that was in place before installation runs (the
// default one ends the process as usual).
//
// Report file: <crash dir>/crash-{unix seconds}-panic.txt, created
// exclusively and owner-only (never through a link); when that name is taken (two crashes in one second) the report
// goes to crash-{secs}-panic-{n}.txt with the first free n from 1.
//
// Nothing is uploaded; reports are never deleted by the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kyv::crash_capture {

// Tag and detail are trimmed and kept to this many characters.
inline constexpr std::size_t kMaxMessageChars = 240;
// The ring keeps this many of the latest breadcrumbs.
inline constexpr std::size_t kBreadcrumbSlots = 64;

// Resolves the directory, creates it (with any missing parents) owner-only,
// installs the handlers and records the breadcrumb "crash_capture"/"installed".
// Folders that already exist keep their mode. The temporary fallback folder is
// refused, and no reports are written, when it is a symbolic link, not a
// directory, owned by another user or open to group or others.
// Only the first call does anything.
void install();

// Records a breadcrumb. Any thread, any time (also before `install`).
void breadcrumb(std::string_view tag, std::string_view detail);

// Trims the text; beyond 240 characters keeps 239 and appends "…".
std::string truncate_msg(std::string_view text);

// The directory reports go to, by the first rule that matches:
// KYV_CRASH_DIR (trimmed, not blank); KYVEDITOR_APP_DATA_DIR/crash; the base
// directory (LOCALAPPDATA, else an absolute XDG_STATE_HOME, else
// HOME/.local/state) / bundle identifier (KYV_BUNDLE_ID, else the
// application's) / crash; without a base, the per-user
// <temp>/kyveditor2-crash-<effective uid>.
std::filesystem::path resolve_crash_dir();

// The crash directory as text, resolved once and kept for the process.
std::string crash_capture_dir();

}  // namespace kyv::crash_capture
