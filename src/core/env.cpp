#include "core/env.h"

#include <cstdlib>

namespace kyv::env {

namespace {
std::string lower_trimmed(std::string_view v) {
  size_t b = 0, e = v.size();
  while (b < e && (v[b] == ' ' || v[b] == '\t' || v[b] == '\n' || v[b] == '\r' || v[b] == '\f' || v[b] == '\v')) ++b;
  while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t' || v[e - 1] == '\n' || v[e - 1] == '\r' || v[e - 1] == '\f' || v[e - 1] == '\v')) --e;
  std::string out(v.substr(b, e - b));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> get_trimmed(const char* name) {
  auto v = get(name);
  if (!v) return std::nullopt;
  size_t b = v->find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return std::nullopt;
  size_t e = v->find_last_not_of(" \t\r\n\f\v");
  return v->substr(b, e - b + 1);
}

bool value_turns_on(std::string_view value) {
  auto v = lower_trimmed(value);
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

bool value_turns_off(std::string_view value) {
  auto v = lower_trimmed(value);
  return v == "0" || v == "no" || v == "off" || v == "false";
}

bool flag_off_by_default(const char* name) {
  auto v = get(name);
  return v && value_turns_on(*v);
}

bool flag_on_by_default(const char* name) {
  auto v = get(name);
  return !(v && value_turns_off(*v));
}

}  // namespace kyv::env
