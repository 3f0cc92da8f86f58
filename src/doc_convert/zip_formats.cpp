// The zip-based formats (Word, PowerPoint and Excel packages, OpenDocument,
// EPUB) are not read by this build yet.
#include <fmt/format.h>

#include "doc_convert/reader.h"

namespace kyv::doc_convert::reader {

std::optional<Format> recognize_zip(std::string_view) { return std::nullopt; }

Result<Document> read_zip_format(std::string_view, Format hint) {
  return fail(fmt::format("{} reading is not available in this build", format_name(hint)));
}

}  // namespace kyv::doc_convert::reader
