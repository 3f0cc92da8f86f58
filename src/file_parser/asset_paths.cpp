// Image targets of derived Markdown, made relative to the library root.
#include <re2/re2.h>

#include <vector>

#include "core/utf8.h"
#include "file_parser/file_parser.h"

namespace kyv::file_parser {

namespace {

bool left_alone(std::string_view address) {
  static constexpr std::string_view kPrefixes[] = {"http://", "https://", "data:", "blob:",
                                                   "file:",   "kyv:",     "KYV/",  "/"};
  if (address.empty() || address == "KYV") return true;
  for (auto p : kPrefixes)
    if (address.starts_with(p)) return true;
  return address.size() >= 2 && address[1] == ':';
}

std::string rebuild(std::string_view base, std::string_view address) {
  while (address.starts_with("./")) address.remove_prefix(2);
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string joined = base.empty() ? std::string(address) : std::string(base) + "/" + std::string(address);
  std::vector<std::string_view> parts;
  std::string_view rest(joined);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

std::string rewrite_derived_markdown_asset_paths(std::string_view markdown, std::string_view derived_rel) {
  static const RE2 kImage(R"re(!\[([^\]]*)\]\(([^)]+)\))re");
  std::string base = utf8::from_lossy(derived_rel);
  for (char& c : base)
    if (c == '\\') c = '/';
  auto slash = base.rfind('/');
  base = slash == std::string::npos ? std::string() : base.substr(0, slash);

  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  re2::StringPiece groups[3];
  while (pos <= markdown.size() &&
         kImage.Match(re2::StringPiece(markdown.data(), markdown.size()), pos, markdown.size(), RE2::UNANCHORED,
                      groups, 3)) {
    std::size_t start = static_cast<std::size_t>(groups[0].data() - markdown.data());
    std::size_t end = start + groups[0].size();
    out.append(markdown.substr(copied, start - copied));
    copied = end;
    pos = end > start ? end : end + 1;
    std::string_view target_text = utf8::trim(std::string_view(groups[2].data(), groups[2].size()));
    std::string_view address = target_text;
    std::string_view title;
    if (auto q = target_text.find(" \""); q != std::string_view::npos) {
      title = target_text.substr(q);
      address = utf8::trim(target_text.substr(0, q));
    }
    address = utf8::trim(address);
    if (left_alone(address)) {
      out.append(groups[0].data(), groups[0].size());
      continue;
    }
    out.append("![");
    out.append(groups[1].data(), groups[1].size());
    out.append("](");
    out.append(rebuild(base, address));
    out.append(title);
    out.append(")");
  }
  out.append(markdown.substr(copied));
  return out;
}

}  // namespace kyv::file_parser
