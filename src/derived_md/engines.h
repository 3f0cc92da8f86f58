// The installed PDF and recognition engines (internal to derived_md).
#pragma once

#include "derived_md/derived_md.h"

namespace kyv::derived_md {

// The engines in use; set_pdf_engines replaces them (start-up, tests).
PdfEngines engines();
// Extension of a rel for the converter classes ("" when none).
std::string derived_extension_of(std::string_view rel);

}  // namespace kyv::derived_md
