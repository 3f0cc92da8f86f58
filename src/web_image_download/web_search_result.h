// One hit of a web search, with the page's images and, when the page was
// fetched, its text as Markdown.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kyv::web_search {

struct WebSearchResult {
  std::string title;
  std::string url;
  std::string snippet;
  std::vector<std::string> images;  // image addresses in page order
  std::optional<std::string> full_content;
};

}  // namespace kyv::web_search
