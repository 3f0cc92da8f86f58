// The derived Markdown file of one document converted by doc_convert, with
// its embedded media written into a folder beside it and listed in a
// resource section at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kyv::officetext_derived {

struct OfficetextConvertResult {
  uint64_t elapsed_ms = 0;
  std::string markdown;  // exactly what was written to the derived file
  std::string source_format;
  std::string engine;
  std::size_t asset_count = 0;
};

// `derived_md` is the derived file's absolute path, `derived_rel` its path
// relative to the library root with "/" separators.
Result<OfficetextConvertResult> convert_to_derived_markdown(const std::filesystem::path& source,
                                                            const std::filesystem::path& derived_md,
                                                            std::string_view derived_rel);

// File extension for an embedded medium.
std::string asset_extension(std::string_view mime_type, std::string_view name);

}  // namespace kyv::officetext_derived
