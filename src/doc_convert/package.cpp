// Package helpers and the dispatch of the zip-based formats.
#include <libxml/parser.h>

#include <fmt/format.h>

#include <cstring>

#include "core/utf8.h"
#include "doc_convert/ooxml.h"

namespace kyv::doc_convert::reader {

namespace package {

Result<XmlDoc> parse_xml(std::string_view bytes, std::string_view part) {
  if (bytes.size() > kMaxXmlPart) return fail(fmt::format("XML part {} is larger than 67108864 bytes", part));
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return fail(fmt::format("XML part {} cannot be read: out of memory", part));
  XmlDoc doc(xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  std::string message = ctxt->lastError.message ? ctxt->lastError.message : "not well-formed";
  bool failed = !doc || !ctxt->wellFormed;
  xmlFreeParserCtxt(ctxt);
  if (failed) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return fail(fmt::format("XML part {} cannot be read: {}", part, message));
  }
  return doc;
}

Result<XmlDoc> read_xml(zip::Reader& zip, std::string_view part) {
  KYV_TRY(auto bytes, zip.read(part));
  return parse_xml(bytes, part);
}

std::string_view local(const xmlNode* n) {
  return n && n->name ? std::string_view(reinterpret_cast<const char*>(n->name)) : std::string_view();
}

bool is(const xmlNode* n, std::string_view name) { return n && n->type == XML_ELEMENT_NODE && local(n) == name; }

namespace {

std::string value_of(xmlAttr* a) {
  std::string out;
  for (xmlNode* t = a->children; t; t = t->next)
    if (t->content) out += reinterpret_cast<const char*>(t->content);
  return out;
}

}  // namespace

std::string attr(const xmlNode* n, std::string_view name) {
  if (!n || n->type != XML_ELEMENT_NODE) return {};
  for (xmlAttr* a = n->properties; a; a = a->next)
    if (a->name && name == reinterpret_cast<const char*>(a->name)) return value_of(a);
  return {};
}

std::string rel_attr(const xmlNode* n, std::string_view name) {
  if (!n || n->type != XML_ELEMENT_NODE) return {};
  for (xmlAttr* a = n->properties; a; a = a->next) {
    if (!a->name || name != reinterpret_cast<const char*>(a->name) || !a->ns || !a->ns->href) continue;
    std::string_view href(reinterpret_cast<const char*>(a->ns->href));
    if (href.ends_with("/relationships")) return value_of(a);
  }
  return {};
}

xmlNode* child(const xmlNode* n, std::string_view name) {
  if (!n) return nullptr;
  for (xmlNode* c = n->children; c; c = c->next)
    if (is(c, name)) return c;
  return nullptr;
}

std::vector<xmlNode*> children(const xmlNode* n, std::string_view name) {
  std::vector<xmlNode*> out;
  if (!n) return out;
  for (xmlNode* c = n->children; c; c = c->next)
    if (is(c, name)) out.push_back(c);
  return out;
}

std::string text_content(const xmlNode* n) {
  std::string out;
  if (!n) return out;
  walk(
      const_cast<xmlNode*>(n),
      [&](xmlNode* c) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
          out += reinterpret_cast<const char*>(c->content);
        return c->type == XML_ELEMENT_NODE;
      },
      [](xmlNode*) {});
  return out;
}

std::string dir_of(std::string_view part) {
  auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

std::optional<std::string> resolve(std::string_view base_dir, std::string_view target) {
  if (target.empty() || target.starts_with('\\')) return std::nullopt;
  // A leading "/" names the package root (writers use both forms); ".."
  // still cannot climb above it.
  if (target.starts_with('/')) {
    base_dir = {};
    while (target.starts_with('/')) target.remove_prefix(1);
    if (target.starts_with('/')) return std::nullopt;
  }
  auto colon = target.find(':');
  auto slash = target.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) return std::nullopt;
  if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  std::vector<std::string> parts;
  auto push_all = [&](std::string_view path) -> bool {
    while (!path.empty()) {
      auto s = path.find('/');
      std::string_view seg = path.substr(0, s);
      if (seg == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!seg.empty() && seg != ".") {
        parts.emplace_back(seg);
      }
      if (s == std::string_view::npos) break;
      path.remove_prefix(s + 1);
    }
    return true;
  };
  if (!push_all(base_dir) || !push_all(target)) return std::nullopt;
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back('/');
    out += p;
  }
  // Targets are URI references: %20 and friends name the member's bytes.
  std::string decoded;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '%' && i + 2 < out.size() && std::isxdigit(static_cast<unsigned char>(out[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(out[i + 2]))) {
      decoded.push_back(static_cast<char>(std::stoi(out.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(out[i]);
    }
  }
  if (decoded.empty()) return std::nullopt;
  return decoded;
}

std::map<std::string, Relationship> relationships(zip::Reader& zip, std::string_view part) {
  std::map<std::string, Relationship> out;
  std::string dir = dir_of(part);
  std::string name(part.substr(dir.empty() ? 0 : dir.size() + 1));
  std::string rels = dir.empty() ? "_rels/" + name + ".rels" : dir + "/_rels/" + name + ".rels";
  if (!zip.contains(rels)) return out;
  auto doc = read_xml(zip, rels);
  if (!doc) return out;
  for (xmlNode* r : children(xmlDocGetRootElement(doc->get()), "Relationship"))
    out[attr(r, "Id")] = Relationship{attr(r, "Target"), attr(r, "TargetMode") == "External"};
  return out;
}

std::string MediaTypes::of(std::string_view part) const {
  if (auto it = overrides_.find(std::string(part)); it != overrides_.end()) return it->second;
  std::string ext;
  if (auto dot = part.rfind('.'); dot != std::string_view::npos) ext = utf8::to_ascii_lower(part.substr(dot + 1));
  if (auto it = defaults_.find(ext); it != defaults_.end()) return it->second;
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},    {"gif", "image/gif"},
      {"bmp", "image/bmp"},   {"svg", "image/svg+xml"}, {"webp", "image/webp"},   {"tif", "image/tiff"},
      {"tiff", "image/tiff"}, {"emf", "image/x-emf"},  {"wmf", "image/x-wmf"},
  };
  for (auto [e, type] : kByExtension)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

MediaTypes content_types(zip::Reader& zip) {
  MediaTypes types;
  if (!zip.contains("[Content_Types].xml")) return types;
  auto doc = read_xml(zip, "[Content_Types].xml");
  if (!doc) return types;
  for (xmlNode* n = xmlDocGetRootElement(doc->get())->children; n; n = n->next) {
    if (is(n, "Default")) types.set_default(utf8::to_ascii_lower(attr(n, "Extension")), attr(n, "ContentType"));
    if (is(n, "Override")) {
      std::string part = attr(n, "PartName");
      if (part.starts_with('/')) part.erase(0, 1);
      types.set_override(part, attr(n, "ContentType"));
    }
  }
  return types;
}

Result<void> Assets::add(const std::string& member) {
  if (ids_.contains(member) || !zip_.contains(member)) return ok();
  KYV_TRY(auto bytes, zip_.read(member));
  uint64_t id = list_.size() + 1;
  ids_[member] = id;
  list_.push_back(EmbeddedAsset{id, types_.of(member), member, std::move(bytes)});
  return ok();
}

}  // namespace package

std::optional<Format> recognize_zip(std::string_view bytes) {
  auto zip = zip::Reader::open(bytes);
  if (!zip) return std::nullopt;
  if (zip->contains("mimetype")) {
    auto type = zip->read("mimetype");
    if (!type) return std::nullopt;
    std::string t(utf8::trim(*type));
    if (t == "application/vnd.oasis.opendocument.text") return Format::Odt;
    if (t == "application/vnd.oasis.opendocument.spreadsheet") return Format::Ods;
    if (t == "application/vnd.oasis.opendocument.presentation") return Format::Odp;
    if (t == "application/epub+zip") return Format::Epub;
  }
  if (zip->contains("[Content_Types].xml")) {
    if (zip->contains("word/document.xml")) return Format::Docx;
    if (zip->contains("xl/workbook.xml") || zip->contains("xl/workbook.bin")) return Format::Excel;
    if (zip->contains("ppt/presentation.xml")) return Format::Pptx;
  }
  return std::nullopt;
}

Result<Document> read_zip_format(std::string_view bytes, Format hint) {
  KYV_TRY(auto zip, zip::Reader::open(bytes));
  using namespace package;
  switch (hint) {
    case Format::Docx: return read_docx(zip);
    case Format::Pptx: return read_pptx(zip);
    case Format::Excel:
      if (zip.contains("xl/workbook.bin")) return read_xlsb(zip);
      return read_xlsx(zip);
    case Format::Odt:
    case Format::Ods:
    case Format::Odp: return read_opendocument(zip, hint);
    case Format::Epub: return read_epub(zip);
    default: break;
  }
  return fail(fmt::format("{} is not a zip-based format", format_name(hint)));
}

}  // namespace kyv::doc_convert::reader
