#include "shell_common/file_types.h"

#include <algorithm>
#include <array>

namespace kyv::file_types {

namespace {

constexpr std::array<std::string_view, 27> kIndexable = {
    "md",  "markdown", "txt",  "text", "pdf", "doc",  "docx", "docm", "xls",
    "xlsx", "xlsm",    "xlsb", "ppt",  "pptx", "pptm", "pps",  "ppsx", "ppsm",
    "pot",  "odt",     "ods",  "odp",  "rtf",  "csv",  "epub", "html", "htm"};

constexpr std::array<std::string_view, 7> kImages = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "avif"};

}  // namespace

bool is_indexable_extension(std::string_view extension) {
  return std::find(kIndexable.begin(), kIndexable.end(), extension) != kIndexable.end();
}

bool is_discoverable_image_extension(std::string_view extension) {
  return std::find(kImages.begin(), kImages.end(), extension) != kImages.end();
}

}  // namespace kyv::file_types
