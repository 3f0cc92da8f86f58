// The least the prompt builders need of two neighbouring services until
// their own modules exist: the slug of a session memo file, and whether web
// search goes to the configured search service.
#pragma once

#include <string>
#include <string_view>

#include "doc_store/app_db.h"

namespace kyv::agent::tools::memo {

// File-name slug of a memo key: characters other than ASCII letters, digits
// and "-" become "_", "_" is trimmed from both ends, at most 120 characters
// remain, and an empty result is "memo".
std::string slugify_memo_key(std::string_view memo_key);

}  // namespace kyv::agent::tools::memo

namespace kyv::web_search {

struct WebSearchConfig {
  bool enabled = false;

  // `enabled` is the setting "web_search.enabled": true only for a trimmed
  // "1" or "true" in any ASCII case; absent or unreadable reads false.
  static WebSearchConfig from_app(const doc_store::AppHandle& app);
};

}  // namespace kyv::web_search
