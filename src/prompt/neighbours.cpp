#include "prompt/neighbours.h"

#include "core/utf8.h"
#include "doc_store/settings.h"

namespace kyv::agent::tools::memo {

std::string slugify_memo_key(std::string_view memo_key) {
  std::string slug;
  for (char32_t c : utf8::chars(memo_key)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    slug += keep ? static_cast<char>(c) : '_';
  }
  const size_t first = slug.find_first_not_of('_');
  if (first == std::string::npos) return "memo";
  slug = slug.substr(first, slug.find_last_not_of('_') - first + 1);
  // Only ASCII is left, so characters are bytes here.
  if (slug.size() > 120) slug.resize(120);
  return slug;
}

}  // namespace kyv::agent::tools::memo

namespace kyv::web_search {

WebSearchConfig WebSearchConfig::from_app(const doc_store::AppHandle& app) {
  WebSearchConfig config;
  auto value = doc_store::get_ai_config(app, "web_search.enabled");
  if (value && value->has_value()) {
    const std::string_view flag = utf8::trim(**value);
    config.enabled = flag == "1" || utf8::eq_ignore_ascii_case(flag, "true");
  }
  return config;
}

}  // namespace kyv::web_search
