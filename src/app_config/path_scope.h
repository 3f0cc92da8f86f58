// The file-system path scope of the front end's file commands.
//
// Pages may touch by path exactly what the user handed to the application
// during this run: files and folders dropped onto a window, or picked in an
// open or save dialog. The scope starts empty, only grows, and is never saved.
// Paths are compared with ASCII letters case-insensitive, and a name that
// begins with "." below an admitted folder is not admitted by it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/result.h"

namespace kyv::app_config {

class RuntimePathScope {
 public:
  enum class Reach {
    Itself,         // a dropped or picked file; a save-dialog target
    DirectEntries,  // a folder picked in the open dialog (not recursive)
    Everything,     // a dropped folder; a recursive folder pick
  };

  // Admits the path (taken literally: wildcard characters in names are plain
  // characters) and, for folders, what lies below it. A path reached through
  // a link is admitted under its canonical form as well.
  void allow(const std::filesystem::path& path, Reach reach);

  // A link is judged by its target, an existing path by its canonical form.
  bool admits(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::string folded;  // path with ASCII letters lower-cased
    Reach reach;
    bool operator==(const Entry&) const = default;
  };
  struct EntryHash {
    std::size_t operator()(const Entry& e) const {
      return std::hash<std::string>{}(e.folded) ^ static_cast<std::size_t>(e.reach);
    }
  };
  static bool matches(const Entry& entry, std::string_view folded_path);

  mutable std::mutex mu_;
  std::unordered_set<Entry, EntryHash> allowed_;  // guarded by mu_
};

// The path check of a path-taking file command: reads the argument (a path,
// or a file URL on host "" or "localhost"), refuses ".." components, joins it
// to `base_dir` when given, and admits it only inside the scope. Errors:
// "URL is not a valid path", "cannot traverse directory, rewrite the path
// without the use of `../`", "forbidden path: {}".
Result<std::filesystem::path> check_scoped_path(const RuntimePathScope& scope, std::string_view argument,
                                                const std::optional<std::filesystem::path>& base_dir = {});

}  // namespace kyv::app_config
