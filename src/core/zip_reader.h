// Bounded reading of zip archives held in memory (libzip). Every limit is the
// caller's: entry count, bytes per member and bytes in all; reads are counted
// while inflating, so sizes claimed by the archive's headers are never
// trusted. Member names stay names: callers never turn them into paths.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kyv::zip {

struct Limits {
  uint64_t max_entries = 10000;
  uint64_t max_member_bytes = 268435456;
  uint64_t max_total_bytes = 536870912;
};

// Texts of the limits; the archive's own damage is "zip archive cannot be
// read: {}" with libzip's description.
std::string too_many_entries_text(uint64_t max_entries);
std::string member_too_large_text(std::string_view name, uint64_t max_member_bytes);
std::string total_too_large_text(uint64_t max_total_bytes);

class Reader {
 public:
  // The bytes must outlive the reader.
  static Result<Reader> open(std::string_view bytes, Limits limits = {});
  // Reads the archive from a file, in pieces as members are read.
  static Result<Reader> open_file(const std::string& path, Limits limits = {});
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // Names as stored, their encoding guessed (CP437 or UTF-8); a name that
  // holds a NUL byte is given raw with the NUL, for callers to refuse.
  const std::vector<std::string>& names() const;
  bool contains(std::string_view name) const;
  // The whole member, found by exact name; refused when encrypted, larger
  // than the member limit, or when the archive's total would pass its limit.
  Result<std::string> read(std::string_view name);
  uint64_t total_read() const;

  // Members by position in the central directory (the order of names()),
  // duplicates included. A link is a member whose stored Unix mode says so;
  // it is reported, never followed.
  bool is_link(std::size_t position) const;
  // Streams the member's bytes in pieces to `sink` under the same limits as
  // read(); a failing sink stops it with its text.
  Result<void> stream(std::size_t position, const std::function<Result<void>(std::string_view)>& sink);

 private:
  Reader();
  static Result<Reader> open_source(void* source, Limits limits);
  void keep_nul_in_names(const std::optional<std::vector<std::string>>& raw);
  Result<void> stream_index(uint64_t index, std::string_view name,
                            const std::function<Result<void>(std::string_view)>& sink);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kyv::zip
