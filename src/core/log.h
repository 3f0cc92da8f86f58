// Diagnostic lines on standard error: one line each, "[tag] message".
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace kyv::log {

// Writes "[tag] text\n" to standard error in one write, so lines of threads do
// not interleave.
void line(std::string_view tag, std::string_view text);

// Writes the text as it is (it already carries its tag), plus a line break.
void raw(std::string_view text);

template <class... Args>
void linef(std::string_view tag, fmt::format_string<Args...> f, Args&&... args) {
  line(tag, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace kyv::log
