#include "core/log.h"

#include <unistd.h>

#include <string>

namespace kyv::log {

namespace {
void write_all(const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}
}  // namespace

void line(std::string_view tag, std::string_view text) {
  std::string s;
  s.reserve(tag.size() + text.size() + 4);
  s += '[';
  s += tag;
  s += "] ";
  s += text;
  s += '\n';
  write_all(s);
}

void raw(std::string_view text) {
  std::string s(text);
  s += '\n';
  write_all(s);
}

}  // namespace kyv::log
