// Lines of an answer text as footnotes and media clean-up read them.
#pragma once

#include <string_view>
#include <vector>

namespace kyv::vector_store {

// Split at line feeds; a carriage return right before a line feed belongs
// to the break, and a final line feed starts no further line.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    auto line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

}  // namespace kyv::vector_store
