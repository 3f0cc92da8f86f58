// Absolute http and https addresses parsed and written back the way web
// browsers do (the WHATWG URL Standard), plus the form encoding of queries.
//
// Hand-written: no Debian package parses by that standard. Only the two
// schemes with network hosts are handled; any other scheme, a relative
// reference or text that is no address gives nothing. Host names go to ASCII
// through libidn2 (UTS 46, non-transitional); IPv4 hosts accept the
// hexadecimal and octal parts browsers accept; IPv6 hosts are written
// compressed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyv::url_normalize {

struct HttpUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;                    // serialised: ASCII domain, dotted IPv4 or "[v6]"
  std::optional<std::uint16_t> port;   // absent when none or the scheme's default
  std::string path;                    // always begins with "/"
  std::optional<std::string> query;    // without "?"
  std::optional<std::string> fragment; // without "#"
};

std::optional<HttpUrl> parse_http_url(std::string_view input);
std::string serialize(const HttpUrl& url);

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// "&"-separated pairs, empty pieces skipped, "+" as space, escapes decoded,
// invalid UTF-8 replaced.
FormPairs parse_form_urlencoded(std::string_view query);
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace kyv::url_normalize
