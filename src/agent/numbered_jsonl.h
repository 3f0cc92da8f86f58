// The one appender of numbered JSON Lines files: run-event logs, step
// worklogs and plan worklogs.
//
// A line is a compact JSON object with its keys in ascending byte order
// (nested objects too): the caller's base fields and `seq`, then the members
// of the payload replacing them (a payload that is not an object adds
// nothing). The next `seq` follows the whole-file rule: a missing file gives
// 1; otherwise the file is read as text (not valid UTF-8: as empty), split at
// "\n" with one "\r" dropped, and blank, unparsable and non-object lines and
// `seq` values that are not non-negative integers are skipped; the largest
// found plus 1, or 1.
//
// Appends to one file are serialised by a lock of that file, and the line and
// its "\n" are written in one write() on an O_APPEND descriptor, so lines
// never interleave and, within this process, `seq` never repeats. Each file
// keeps a cached state (device, inode, size and modification time after our
// last append, the largest `seq`, whether it failed to read as text); the
// whole file is read again only when the state is missing or the file
// changed behind our back. The cache is bounded; idle entries go first.
// Folders are created 0777 and files 0666 before the umask.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace kyv::agent::numbered_jsonl {

// Error texts, each with one {} for the system's message.
struct ErrorTexts {
  std::string_view create_folder;
  std::string_view open_file;
  std::string_view write_file;
};

struct AppendRequest {
  std::filesystem::path folder;
  std::string_view file_name;
  SortedJson base;  // the line's fields besides `seq`
  const Json* payload = nullptr;
  ErrorTexts texts;
  // When set, called under the file's lock with the file's whole text (only
  // when the file exists and reads as text): true skips the append.
  std::function<bool(std::string_view file_text)> skip_if;
};

Result<void> append(const AppendRequest& request);

// The whole-file rule on a text: the next `seq`.
std::uint64_t next_seq_of_text(std::string_view text);

// Drops the cached state of every file (tests).
void clear_cache_for_test();

}  // namespace kyv::agent::numbered_jsonl
