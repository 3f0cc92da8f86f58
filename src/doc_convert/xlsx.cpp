// Excel packages: sheets in workbook order, one table from A1 to the last
// non-empty cell. Sheet parts are streamed, so memory follows the cells
// that hold something, not the size of the sheet's XML.
#include <libxml/xmlreader.h>

#include <fmt/format.h>

#include <map>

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

Result<Cells> stream_sheet(std::string_view xml, std::string_view part, const std::vector<std::string>& shared) {
  std::unique_ptr<xmlTextReader, ReaderFree> r(xmlReaderForMemory(
      xml.data(), static_cast<int>(std::min<std::size_t>(xml.size(), INT32_MAX)), nullptr, nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!r) return fail(fmt::format("XML part {} cannot be read: out of memory", part));
  Cells cells;
  uint32_t row = 0, col = 0;
  bool in_cell = false, in_value = false, in_inline = false;
  std::string type, value;
  std::size_t kept = 0;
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
        if (xmlTextReaderIsEmptyElement(r.get())) ++row;
      } else if (name == "c") {
        if (auto ref = cell_ref(reader_attr(r.get(), "r"))) row = ref->first, col = ref->second;
        type = reader_attr(r.get(), "t");
        value.clear();
        in_cell = !xmlTextReaderIsEmptyElement(r.get());
        if (!in_cell) ++col;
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
      }
    } else if (node == XML_READER_TYPE_END_ELEMENT) {
      if (name == "v" || name == "t") in_value = false;
      else if (name == "is") in_inline = false;
      else if (name == "c" && in_cell) {
        std::string text;
        if (type == "s") {
          auto idx = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
          if (!value.empty() && idx < shared.size()) text = shared[idx];
        } else if (type == "b") {
          text = value == "1" ? "TRUE" : value == "0" ? "FALSE" : value;
        } else {
          text = value;
        }
        if (!text.empty()) {
          kept += text.size();
          if (kept > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
          cells[row][col] = table_cell(text);
        }
        in_cell = false;
        ++col;
      } else if (name == "row") {
        ++row;
      }
    }
  }
  if (rc < 0) {
    const xmlError* e = xmlGetLastError();
    std::string msg = e && e->message ? e->message : "not well-formed";
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    return fail(fmt::format("XML part {} cannot be read: {}", part, msg));
  }
  return cells;
}

}  // namespace

// One sheet's table, written row by row (the output bound stops a sheet
// whose last cell lies far away).
void write_sheet(Out& out, const std::string& name, const Cells& cells) {
  out.add(fmt::format("## {}\n\n", name));
  if (cells.empty()) return;
  uint32_t last_row = cells.rbegin()->first, last_col = 0;
  for (const auto& [r, row] : cells)
    if (!row.empty()) last_col = std::max(last_col, row.rbegin()->first);
  static const std::map<uint32_t, std::string> kEmpty;
  for (uint32_t r = 0; r <= last_row; ++r) {
    auto it = cells.find(r);
    const auto& row = it == cells.end() ? kEmpty : it->second;
    out.add("|");
    for (uint32_t c = 0; c <= last_col; ++c) {
      auto cell = row.find(c);
      if (cell != row.end() && !cell->second.empty()) {
        out.add(" ");
        out.add(cell->second);
      }
      out.add(" |");
    }
    out.add("\n");
    if (r == 0) {
      out.add("|");
      for (uint32_t c = 0; c <= last_col; ++c) out.add(" --- |");
      out.add("\n");
    }
  }
  out.add("\n");
}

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
    KYV_TRY(auto cells, stream_sheet(xml, part, shared));
    write_sheet(out, name, cells);
  }
  return Document{out.take(), {}};
}

}  // namespace kyv::doc_convert::reader::package
