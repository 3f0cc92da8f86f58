// EPUB: container → package document → spine; each chapter through the
// HTML walker, pictures as assets (their alternative text kept as text).
#include <libxml/HTMLparser.h>

#include <fmt/format.h>

#include "core/utf8.h"
#include "doc_convert/html_walker.h"
#include "doc_convert/ooxml.h"

namespace kyv::doc_convert::reader::package {

Result<Document> read_epub(zip::Reader& zip) {
  KYV_TRY(auto container, read_xml(zip, "META-INF/container.xml"));
  std::string opf;
  walk(
      xmlDocGetRootElement(container.get()),
      [&](xmlNode* n) {
        if (is(n, "rootfile") && opf.empty()) opf = attr(n, "full-path");
        return n->type == XML_ELEMENT_NODE;
      },
      [](xmlNode*) {});
  auto opf_part = resolve("", opf);
  if (!opf_part) return fail("missing part package document");
  KYV_TRY(auto package, read_xml(zip, *opf_part));
  std::string base = dir_of(*opf_part);
  MediaTypes types;
  std::map<std::string, std::string> hrefs;  // manifest id → member
  xmlNode* root = xmlDocGetRootElement(package.get());
  for (xmlNode* item : children(child(root, "manifest"), "item")) {
    auto member = resolve(base, attr(item, "href"));
    if (!member) continue;
    hrefs[attr(item, "id")] = *member;
    types.set_override(*member, attr(item, "media-type"));
  }
  Assets assets(zip, types);
  Out out;
  for (xmlNode* ref : children(child(root, "spine"), "itemref")) {
    auto it = hrefs.find(attr(ref, "idref"));
    if (it == hrefs.end() || !zip.contains(it->second)) continue;
    const std::string& chapter = it->second;
    KYV_TRY(auto bytes, zip.read(chapter));
    if (bytes.size() > kMaxXmlPart) return fail(fmt::format("XML part {} is larger than 67108864 bytes", chapter));
    auto doc = parse_xml(bytes, chapter);
    XmlDoc tree;
    if (doc) {
      tree = std::move(*doc);
    } else {
      // Chapters that are not well-formed XML are read as HTML.
      tree.reset(htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                                HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
      if (!tree) continue;
    }
    std::string chapter_dir = dir_of(chapter);
    std::optional<std::string> error;
    html::WalkOptions options;
    options.image_links = false;
    options.on_image = [&](std::string_view src) {
      if (error) return;
      if (auto member = resolve(chapter_dir, src))
        if (auto r = assets.add(*member); !r) error = r.error();
    };
    Out chapter_out;
    html::write_markdown(reinterpret_cast<xmlNode*>(tree.get()), chapter_out, options);
    if (error) return fail(*error);
    std::string_view text = utf8::trim(chapter_out.text());
    if (text.empty()) continue;
    if (!out.text().empty()) out.add("\n\n");
    out.add(text);
  }
  return Document{out.take(), assets.take()};
}

}  // namespace kyv::doc_convert::reader::package
