// Excel packages: sheets in workbook order, one table from A1 to the last
// non-empty cell. Sheet parts are streamed, so memory follows the cells
// that hold something, not the size of the sheet's XML.
#include <libxml/xmlreader.h>

#include <fmt/format.h>


#include "core/utf8.h"
#include "doc_convert/ooxml.h"

namespace kyv::doc_convert::reader::package {

namespace {

// "B12" → column 1 (0-based); nothing for a malformed reference.
std::optional<std::pair<uint32_t, uint32_t>> cell_ref(std::string_view r) {
  uint64_t col = 0, row = 0;
  std::size_t i = 0;
  while (i < r.size() && std::isalpha(static_cast<unsigned char>(r[i])) && i < 4)
    col = col * 26 + static_cast<uint64_t>(std::toupper(static_cast<unsigned char>(r[i++])) - 'A' + 1);
  std::size_t digits = 0;
  while (i < r.size() && std::isdigit(static_cast<unsigned char>(r[i])) && digits++ < 8) row = row * 10 + static_cast<uint64_t>(r[i++] - '0');
  if (col == 0 || row == 0 || i != r.size() || col > 16384 || row > 1048576) return std::nullopt;
  return std::pair(static_cast<uint32_t>(row - 1), static_cast<uint32_t>(col - 1));
}

struct ReaderFree {
  void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};

std::string reader_attr(xmlTextReaderPtr r, const char* name) {
  xmlChar* v = xmlTextReaderGetAttribute(r, reinterpret_cast<const xmlChar*>(name));
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

std::string_view reader_local(xmlTextReaderPtr r) {
  const xmlChar* n = xmlTextReaderConstLocalName(r);
  return n ? std::string_view(reinterpret_cast<const char*>(n)) : std::string_view();
}

// Feeds the sheet's cells to `sink` in document order. A cell without a
// reference follows the one before it; cells past the last row or column a
// sheet can have are passed over, so a run of them costs no memory.
Result<void> stream_sheet(std::string_view xml, std::string_view part, const std::vector<std::string>& shared,
                          const CellSink& sink) {
  std::unique_ptr<xmlTextReader, ReaderFree> r(xmlReaderForMemory(
      xml.data(), static_cast<int>(std::min<std::size_t>(xml.size(), INT32_MAX)), nullptr, nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!r) return fail(fmt::format("XML part {} cannot be read: out of memory", part));
  uint32_t row = 0, col = 0;
  bool in_cell = false, in_value = false, in_inline = false;
  std::string type, value;
  auto next = [](uint32_t& v) {
    if (v <= kMaxSheetRow) ++v;  // stays just past the last place
  };
  int rc;
  while ((rc = xmlTextReaderRead(r.get())) == 1) {
    int node = xmlTextReaderNodeType(r.get());
    std::string_view name = reader_local(r.get());
    if (node == XML_READER_TYPE_ELEMENT) {
      if (xmlTextReaderDepth(r.get()) > static_cast<int>(kMaxNesting))
        return fail(fmt::format("XML part {} cannot be read: nesting deeper than 256 levels", part));
      if (name == "row") {
        std::string rr = reader_attr(r.get(), "r");
        if (!rr.empty()) row = static_cast<uint32_t>(std::max(1L, std::min(std::atol(rr.c_str()), 1048576L)) - 1);
        col = 0;
        if (xmlTextReaderIsEmptyElement(r.get())) next(row);
      } else if (name == "c") {
        if (auto ref = cell_ref(reader_attr(r.get(), "r"))) row = ref->first, col = ref->second;
        type = reader_attr(r.get(), "t");
        value.clear();
        in_cell = !xmlTextReaderIsEmptyElement(r.get());
        if (!in_cell) next(col);
      } else if (in_cell && name == "v") {
        in_value = true;
      } else if (in_cell && name == "is") {
        in_inline = true;
      } else if (in_inline && name == "t") {
        in_value = true;
      }
    } else if (node == XML_READER_TYPE_TEXT || node == XML_READER_TYPE_CDATA ||
               node == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
      if (in_value) {
        const xmlChar* v = xmlTextReaderConstValue(r.get());
        if (v) value += reinterpret_cast<const char*>(v);
        if (value.size() > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
      }
    } else if (node == XML_READER_TYPE_END_ELEMENT) {
      if (name == "v" || name == "t") in_value = false;
      else if (name == "is") in_inline = false;
      else if (name == "c" && in_cell) {
        std::string_view text = value;
        if (type == "s") {
          auto idx = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
          text = !value.empty() && idx < shared.size() ? std::string_view(shared[idx]) : std::string_view();
        } else if (type == "b") {
          text = value == "1" ? "TRUE" : value == "0" ? "FALSE" : text;
        }
        sink(row, col, text);
        in_cell = false;
        next(col);
      } else if (name == "row") {
        next(row);
      }
    }
  }
  if (rc < 0) {
    const xmlError* e = xmlGetLastError();
    std::string msg = e && e->message ? e->message : "not well-formed";
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    return fail(fmt::format("XML part {} cannot be read: {}", part, msg));
  }
  return ok();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> workbook_sheets(zip::Reader& zip, const char* workbook_part) {
  std::vector<std::pair<std::string, std::string>> out;
  auto doc = read_xml(zip, workbook_part);
  if (!doc) return out;
  auto rels = relationships(zip, workbook_part);
  for (xmlNode* s : children(child(xmlDocGetRootElement(doc->get()), "sheets"), "sheet")) {
    auto it = rels.find(rel_attr(s, "id"));
    if (it == rels.end() || it->second.external) continue;
    if (auto part = resolve("xl", it->second.target)) out.emplace_back(attr(s, "name"), *part);
  }
  return out;
}

Result<Document> read_xlsx(zip::Reader& zip) {
  if (!zip.contains("xl/workbook.xml")) return fail("missing part xl/workbook.xml");
  KYV_TRY_VOID(read_xml(zip, "xl/workbook.xml"));
  std::vector<std::string> shared;
  if (zip.contains("xl/sharedStrings.xml")) {
    KYV_TRY(auto sst, read_xml(zip, "xl/sharedStrings.xml"));
    for (xmlNode* si : children(xmlDocGetRootElement(sst.get()), "si")) {
      std::string text;
      walk(
          si,
          [&](xmlNode* n) {
            if (is(n, "t")) text += text_content(n);
            return n->type == XML_ELEMENT_NODE && !is(n, "t") && !is(n, "rPh");
          },
          [](xmlNode*) {});
      shared.push_back(std::move(text));
    }
  }
  Out out;
  for (const auto& [name, part] : workbook_sheets(zip, "xl/workbook.xml")) {
    if (!zip.contains(part)) continue;
    KYV_TRY(auto xml, zip.read(part));
    KYV_TRY_VOID(write_sheet(out, name, [&](const CellSink& sink) { return stream_sheet(xml, part, shared, sink); }));
  }
  return Document{out.take(), {}};
}

}  // namespace kyv::doc_convert::reader::package
