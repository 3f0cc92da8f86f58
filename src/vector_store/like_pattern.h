// Query helpers for LIKE patterns over stored paths.
#pragma once

#include <string>
#include <string_view>

namespace kyv::vector_store::query {

// The text with a backslash before every "%", "_" and "\", for a LIKE
// pattern used with "ESCAPE '\'".
std::string escape_sqlite_like(std::string_view text);

}  // namespace kyv::vector_store::query
