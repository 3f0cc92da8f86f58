// The installed PDF and recognition engines (internal to derived_md).
#pragma once

#include "derived_md/derived_md.h"

namespace kyv::derived_md {

// The engines in use; set_pdf_engines replaces them (start-up, tests).
PdfEngines engines();
// Extension of a rel for the converter classes ("" when none).
std::string derived_extension_of(std::string_view rel);

namespace detail {
// Runs between the derivation and the read of ensure_derived_markdown_body
// (tests make the derived file vanish there); empty in the program.
std::function<void(const fs::path&)>& before_body_read();
}  // namespace detail

}  // namespace kyv::derived_md
