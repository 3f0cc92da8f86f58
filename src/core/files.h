// Whole-file writes that never leave a half-written file, JSON Lines ledgers,
// and read helpers.
//
// Atomic write: the bytes go to a temporary file beside the target, which is
// fsync'ed and renamed over the target; then the folder is fsync'ed. A crash
// leaves either the old file or the new one. Writers of the same path inside
// this process are serialised (they share the temporary name).
//
// Errors are texts naming the path and the system's message, for example
// "failed to write /x/settings.json: No space left on device".
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/result.h"

namespace kyv::files {

// The step of an atomic write that failed.
enum class WriteStep { Folder, TempFile, Write, Rename };

// Where an atomic write puts its bytes before the rename.
enum class TempName {
  // Beside the target under a fixed name: "<name>.tmp" ("<stem>.json.tmp" for
  // the JSON writer). Writers of one path in this process take turns.
  Beside,
  // Hidden and unique per write, ".<name>.<16 hex digits>.kyvtmp", for
  // folders that others list and index (a document library): the name is
  // never taken for a document, concurrent writers never share it, and one
  // that a crash leaves is recognised by remove_stale_write_temporaries.
  HiddenUnique,
};

struct WriteOptions {
  // Permission bits of a file that does not exist yet, applied from creation
  // (e.g. 0600 for secrets). An existing file keeps its own mode.
  std::optional<mode_t> new_file_mode;
  // Off: a missing parent folder fails the write (the system's "No such file
  // or directory") instead of being created.
  bool create_parent_folders = true;
  // On: an error is the system's message alone ("No space left on device"),
  // for callers that put it into a text of their own.
  bool bare_error_message = false;
  // When set, receives the failing step of a failed write.
  WriteStep* failed_step = nullptr;
  TempName temp_name = TempName::Beside;
  // On: a symbolic link at the path is followed (links to links too) and its
  // target is replaced; the link stays. Off: the link itself is replaced.
  bool write_through_links = false;
  // On: an error is the system's message with its number alone, as file
  // operations report it ("No space left on device (os error 28)").
  bool os_error_number = false;
};

// Writes `bytes` through "<path>.tmp". Creates missing parent folders unless
// the options say otherwise.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               const WriteOptions& options = {});

// The path itself, or the file that the chain of links at it leads to (up
// to 40 links; a dangling link gives its missing target). Only the last
// component is followed.
std::filesystem::path follow_links(std::filesystem::path path);

// Removes the hidden temporaries of TempName::HiddenUnique writes that a
// crash left under `root`: only names of that pattern, only regular files
// older than `min_age` (a younger one may be a write going on), never through
// a link. Returns how many went.
std::size_t remove_stale_write_temporaries(const std::filesystem::path& root,
                                           std::chrono::seconds min_age = std::chrono::hours(1));

// Sets a damaged file aside: renames it to "<path>.<tag>", or when that name
// is taken "<path>.<tag>-2", "-3", ..., never replacing an existing file, so
// the bytes of every earlier copy stay. Returns the new name.
// Example: set_aside("/d/roles.json", "corrupt-1700000000").
Result<std::filesystem::path> set_aside(const std::filesystem::path& path, std::string_view tag);

// The in-place writer's refusal of a link standing where the file goes.
inline constexpr const char* kLinkInPlaceText = "目标路径越界";

// Replaces the file's bytes where it stands (truncate, then write), for files
// that others may hold open; the error is the system's message. A link in the
// file's place is refused (kLinkInPlaceText), never written through, and
// anything but a plain file (a pipe, a device, a folder) is refused without
// waiting on it.
Result<void> write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// File-system tests that answer false where the system reports an error (a
// missing path, no permission) instead of throwing. Links are followed.
bool exists_quietly(const std::filesystem::path& path);
bool is_regular_file_quietly(const std::filesystem::path& path);
bool is_directory_quietly(const std::filesystem::path& path);

enum class JsonStyle { Compact, Pretty };

// Writes a whole JSON file through "<stem>.json.tmp" (the target's extension
// replaced by "json.tmp"). Pretty uses two-space indentation.
Result<void> write_json_atomic(const std::filesystem::path& path, const Json& value,
                               JsonStyle style = JsonStyle::Pretty,
                               const WriteOptions& options = {});

// The temporary names the two writers use (exposed for tests and for code
// that cleans up after a crash).
std::filesystem::path temp_path_for(const std::filesystem::path& path);
std::filesystem::path json_temp_path_for(const std::filesystem::path& path);

// Appends one compact JSON line (plus "\n") with O_APPEND, creating the file
// and its folders. Each line is written in one system call, so lines of
// concurrent writers never interleave.
Result<void> append_jsonl(const std::filesystem::path& path, const Json& value);

// Owns a file descriptor and closes it when dropped.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the error close() gives (delayed write errors).
  int close_checked();

 private:
  int fd_;
};

// Writes every byte, going on after short writes and interruptions; 0, or
// the errno of the failed write.
int write_all(int fd, std::string_view bytes);

// One read of a plain file, for callers that word their own errors. Opens
// without waiting and reads only a regular file, so a pipe or device under
// the name never blocks; stops as soon as more than `max_bytes` are read.
struct RegularFileRead {
  enum class Outcome {
    Read,        // `bytes` holds the whole file
    OpenFailed,  // `error` is the errno of open() (ENOENT for a missing file)
    StatFailed,  // `error` is the errno of fstat()
    NotRegular,  // a folder (`is_directory`), pipe, device or socket
    TooLarge,    // `size`: the file's size, or what was read when it grew past the limit
    ReadFailed,  // `error` is the errno of read()
  };
  Outcome outcome = Outcome::Read;
  std::string bytes;
  int error = 0;
  bool is_directory = false;
  std::uint64_t size = 0;
};
RegularFileRead read_regular_file(const std::filesystem::path& path,
                                  std::uint64_t max_bytes = UINT64_MAX);

// Whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);
// Same, but a missing file is nullopt rather than an error.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Whole file parsed as JSON ("invalid JSON in {path}: {parser message}").
Result<Json> read_json_file(const std::filesystem::path& path);

}  // namespace kyv::files
