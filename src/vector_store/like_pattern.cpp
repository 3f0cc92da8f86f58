#include "vector_store/like_pattern.h"

namespace kyv::vector_store::query {

std::string escape_sqlite_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace kyv::vector_store::query
