#include "url_normalize/whatwg_url.h"

#include <idn2.h>

#include <array>

#include <fmt/format.h>

#include "core/percent.h"
#include "core/utf8.h"

namespace kyv::url_normalize {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_slash(char c) { return c == '/' || c == '\\'; }

enum class EncodeSet { Fragment, Query, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:  // the special-query set
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set))
      out += fmt::format("%{:02X}", c);
    else
      out += ch;
  }
}

// Text as UTF-8 with invalid sequences replaced: the standard encodes code
// points, so stray bytes become U+FFFD before escaping.
std::string encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  append_encoded(out, utf8::is_valid(bytes) ? std::string(bytes) : utf8::from_lossy(bytes), set);
  return out;
}

// ---- IPv4 ------------------------------------------------------------------

// One dotted part: "0x"/"0X" hexadecimal, a leading "0" octal, else decimal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int d = -1;
    if (is_ascii_digit(c)) d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > 0xFFFFFFFFFULL) value = 0xFFFFFFFFFULL;  // saturate: already too large
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255,
                     address & 255);
}

// ---- IPv6 ------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress >= 0) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && is_ascii_hex(in[p])) {
      const char h = in[p];
      value = value * 16 + static_cast<unsigned>(is_ascii_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          int n = at(p) - '0';
          if (v4 < 0) v4 = n;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress >= 0) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- hosts -----------------------------------------------------------------

bool is_forbidden_domain_code_point(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lowered = utf8::to_ascii_lower(domain);
  if (ascii) {
    bool punycode = false;
    for (auto label : split_dots(lowered))
      if (label.starts_with("xn--")) punycode = true;
    if (!punycode) return lowered;
  }
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || out == nullptr) {
    // A punycode label libidn2 cannot verify still fails: browsers refuse it too.
    idn2_free(out);
    return std::nullopt;
  }
  std::string result(out);
  idn2_free(out);
  if (result.empty()) return std::nullopt;
  return utf8::to_ascii_lower(result);
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return serialize_ipv6(*v6);
  }
  const std::string decoded = utf8::from_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(decoded);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || utf8::eq_ignore_ascii_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  std::string lower = utf8::to_ascii_lower(s);
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

}  // namespace

std::optional<HttpUrl> parse_http_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  std::string_view s = input;

  size_t colon = 0;
  if (s.empty() || !is_ascii_alpha(s[0])) return std::nullopt;
  while (colon < s.size() && (is_ascii_alpha(s[colon]) || is_ascii_digit(s[colon]) || s[colon] == '+' ||
                              s[colon] == '-' || s[colon] == '.'))
    ++colon;
  if (colon >= s.size() || s[colon] != ':') return std::nullopt;
  HttpUrl url;
  url.scheme = utf8::to_ascii_lower(s.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  s.remove_prefix(colon + 1);
  while (!s.empty() && is_slash(s.front())) s.remove_prefix(1);

  size_t authority_end = 0;
  while (authority_end < s.size() && !is_slash(s[authority_end]) && s[authority_end] != '?' &&
         s[authority_end] != '#')
    ++authority_end;
  std::string_view authority = s.substr(0, authority_end);
  s.remove_prefix(authority_end);

  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    size_t sep = credentials.find(':');
    url.username = encode(credentials.substr(0, sep), EncodeSet::Userinfo);
    if (sep != std::string_view::npos) url.password = encode(credentials.substr(sep + 1), EncodeSet::Userinfo);
  }
  // The port begins at the first ":" outside brackets.
  size_t port_sep = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    else if (authority[i] == ']') in_brackets = false;
    else if (authority[i] == ':' && !in_brackets) { port_sep = i; break; }
  }
  auto host = parse_host(authority.substr(0, port_sep));
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  if (port_sep != std::string_view::npos) {
    std::string_view port = authority.substr(port_sep + 1);
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) return std::nullopt;
    if (!port.empty()) {
      std::uint32_t value = 0;
      for (char c : port) {
        value = value * 10 + (c - '0');
        if (value > 65535) return std::nullopt;
      }
      const std::uint32_t default_port = url.scheme == "https" ? 443 : 80;
      if (value != default_port) url.port = static_cast<std::uint16_t>(value);
    }
  }

  std::string_view path_part = s.substr(0, s.find_first_of("?#"));
  s.remove_prefix(path_part.size());
  if (!path_part.empty() && is_slash(path_part.front())) path_part.remove_prefix(1);
  std::vector<std::string> segments;
  for (;;) {
    size_t end = 0;
    while (end < path_part.size() && !is_slash(path_part[end])) ++end;
    std::string_view segment = path_part.substr(0, end);
    const bool last = end >= path_part.size();
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, EncodeSet::Path));
    }
    if (last) break;
    path_part.remove_prefix(end + 1);
  }
  for (const auto& segment : segments) {
    url.path.push_back('/');
    url.path.append(segment);
  }
  if (url.path.empty()) url.path.push_back('/');

  if (!s.empty() && s.front() == '?') {
    s.remove_prefix(1);
    std::string_view q = s.substr(0, s.find('#'));
    url.query = encode(q, EncodeSet::Query);
    s.remove_prefix(q.size());
  }
  if (!s.empty() && s.front() == '#') url.fragment = encode(s.substr(1), EncodeSet::Fragment);
  return url;
}

std::string serialize(const HttpUrl& url) {
  std::string out = url.scheme + "://";
  if (!url.username.empty() || !url.password.empty()) {
    out += url.username;
    if (!url.password.empty()) out += ":" + url.password;
    out += "@";
  }
  out += url.host;
  if (url.port) out += fmt::format(":{}", *url.port);
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

FormPairs parse_form_urlencoded(std::string_view query) {
  FormPairs pairs;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    auto decode = [](std::string_view part) {
      std::string plus(part);
      std::replace(plus.begin(), plus.end(), '+', ' ');
      return utf8::from_lossy(percent_decode(plus));
    };
    pairs.emplace_back(decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1)));
  }
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  auto encode_form = [](std::string& out, std::string_view text) {
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_ascii_alpha(ch) || is_ascii_digit(ch) || c == '*' || c == '-' || c == '.' || c == '_')
        out += ch;
      else if (c == ' ')
        out += '+';
      else
        out += fmt::format("%{:02X}", c);
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    encode_form(out, name);
    out += '=';
    encode_form(out, value);
  }
  return out;
}

}  // namespace kyv::url_normalize
