// OpenDocument text, spreadsheets and presentations (content.xml).
#include <fmt/format.h>

#include <algorithm>

#include "core/utf8.h"
#include "doc_convert/ooxml.h"

namespace kyv::doc_convert::reader::package {

namespace {

constexpr uint64_t kMaxRows = 1048576, kMaxCols = 16384;

class OdfReader {
 public:
  OdfReader(zip::Reader& zip) : zip_(zip), assets_(zip, types_) {}

  Result<Document> run(Format format) {
    load_manifest();
    KYV_TRY(auto doc, read_xml(zip_, "content.xml"));
    xmlNode* body = child(xmlDocGetRootElement(doc.get()), "body");
    xmlNode* content = nullptr;
    for (xmlNode* c = body ? body->children : nullptr; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) content = c;
    if (!content) return Document{std::string(), {}};
    if (format == Format::Ods) {
      for (xmlNode* t : children(content, "table")) spreadsheet_table(t);
    } else if (format == Format::Odp) {
      int n = 0;
      for (xmlNode* page : children(content, "page")) {
        out_.add(fmt::format("## 幻灯片 {}\n\n", ++n));
        KYV_TRY_VOID(blocks(page));
      }
    } else {
      KYV_TRY_VOID(blocks(content));
    }
    return Document{out_.take(), assets_.take()};
  }

 private:
  void load_manifest() {
    if (!zip_.contains("META-INF/manifest.xml")) return;
    auto doc = read_xml(zip_, "META-INF/manifest.xml");
    if (!doc) return;
    for (xmlNode* e : children(xmlDocGetRootElement(doc->get()), "file-entry"))
      types_.set_override(attr(e, "full-path"), attr(e, "media-type"));
  }

  // Inline text: spans, links, spaces, tabs, line breaks; images as assets.
  Result<std::string> inline_text(xmlNode* p) {
    std::string text;
    std::vector<std::string> links;
    std::optional<std::string> error;
    walk(
        p,
        [&](xmlNode* n) {
          if (error) return false;
          if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) {
            text += reinterpret_cast<const char*>(n->content);
            if (text.size() > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
            return false;
          }
          if (n->type != XML_ELEMENT_NODE) return false;
          if (is(n, "s")) {
            int count = std::clamp(std::atoi(attr(n, "c").c_str()), 1, 1024);
            text.append(static_cast<std::size_t>(count), ' ');
            return false;
          }
          if (is(n, "tab")) {
            text += "\t";
            return false;
          }
          if (is(n, "line-break")) {
            text += "\n";
            return false;
          }
          if (is(n, "note") || is(n, "annotation")) return false;
          if (is(n, "image")) {
            if (auto member = resolve("", attr(n, "href")))
              if (auto r = assets_.add(*member); !r) error = r.error();
            return false;
          }
          if (is(n, "a")) {
            links.push_back(attr(n, "href"));
            if (!links.back().empty()) text += "[";
          }
          return true;
        },
        [&](xmlNode* n) {
          if (is(n, "a") && !links.empty()) {
            if (!links.back().empty()) text += fmt::format("]({})", links.back());
            links.pop_back();
          }
        });
    if (error) return fail(*error);
    return text;
  }

  // Block content: headings, paragraphs, lists, tables, frames.
  Result<void> blocks(xmlNode* root) {
    std::optional<std::string> error;
    int list_depth = 0;
    walk(
        root,
        [&](xmlNode* n) {
          if (error || n->type != XML_ELEMENT_NODE) return false;
          if (is(n, "h") || is(n, "p")) {
            auto t = inline_text(n);
            if (!t) {
              error = t.error();
              return false;
            }
            std::string_view text = utf8::trim(*t);
            if (text.empty()) return false;
            bool first_in_item = list_depth > 0 && is(n->parent, "list-item") && child(n->parent, local(n)) == n;
            if (is(n, "h")) {
              int level = std::clamp(std::atoi(attr(n, "outline-level").c_str()), 1, 6);
              out_.add(fmt::format("{} {}\n\n", std::string(level, '#'), text));
            } else if (list_depth > 0) {
              std::string indent(2 * (list_depth - 1), ' ');
              out_.add(first_in_item ? fmt::format("{}- {}\n", indent, text) : fmt::format("{}  {}\n", indent, text));
            } else {
              out_.add(fmt::format("{}\n\n", text));
            }
            return false;
          }
          if (is(n, "list")) {
            if (list_depth >= static_cast<int>(kMaxNesting)) return false;
            ++list_depth;
            return true;
          }
          if (is(n, "table")) {
            if (auto r = text_table(n); !r) error = r.error();
            return false;
          }
          if (is(n, "image")) {
            if (auto member = resolve("", attr(n, "href")))
              if (auto r = assets_.add(*member); !r) error = r.error();
            return false;
          }
          if (is(n, "notes")) return false;
          return true;
        },
        [&](xmlNode* n) {
          if (is(n, "list")) {
            --list_depth;
            if (list_depth == 0) out_.add("\n");
          }
        });
    if (error) return fail(*error);
    return ok();
  }

  Result<void> text_table(xmlNode* t) {
    std::vector<std::vector<std::string>> rows;
    std::optional<std::string> error;
    walk(
        t,
        [&](xmlNode* n) {
          if (error || n->type != XML_ELEMENT_NODE) return false;
          if (is(n, "table-row")) {
            rows.emplace_back();
            return true;
          }
          if (is(n, "table-cell") || is(n, "covered-table-cell")) {
            std::string cell;
            for (xmlNode* p = n->children; p; p = p->next) {
              if (!is(p, "p") && !is(p, "h")) continue;
              auto text = inline_text(p);
              if (!text) {
                error = text.error();
                return false;
              }
              std::string_view v = utf8::trim(*text);
              if (!v.empty()) cell += (cell.empty() ? "" : "<br>") + std::string(v);
            }
            if (rows.empty()) rows.emplace_back();
            rows.back().push_back(table_cell(cell));
            return false;
          }
          return !is(n, "table") || n == t;
        },
        [](xmlNode*) {});
    if (error) return fail(*error);
    write_table(out_, rows);
    return ok();
  }

  // Repeated rows and columns are expanded only up to the last cell that
  // holds something, so a sheet styled to its full size costs nothing.
  void spreadsheet_table(xmlNode* t) {
    Cells cells;
    uint64_t row = 0, kept = 0;
    walk(
        t,
        [&](xmlNode* n) {
          if (n->type != XML_ELEMENT_NODE || row >= kMaxRows) return false;
          if (!is(n, "table-row")) return !is(n, "table") || n == t;
          uint64_t repeat = std::clamp<uint64_t>(std::strtoull(attr(n, "number-rows-repeated").c_str(), nullptr, 10), 1, kMaxRows);
          std::map<uint32_t, std::string> values;
          uint64_t col = 0;
          for (xmlNode* c = n->children; c && col < kMaxCols; c = c->next) {
            if (!is(c, "table-cell") && !is(c, "covered-table-cell")) continue;
            uint64_t span = std::clamp<uint64_t>(std::strtoull(attr(c, "number-columns-repeated").c_str(), nullptr, 10), 1, kMaxCols);
            std::string text;
            for (xmlNode* p : children(c, "p")) {
              std::string v(utf8::trim(text_content(p)));
              if (!v.empty()) text += (text.empty() ? "" : "<br>") + v;
            }
            if (!text.empty())
              for (uint64_t k = 0; k < span && col + k < kMaxCols; ++k) values[static_cast<uint32_t>(col + k)] = text;
            col += span;
          }
          if (!values.empty()) {
            // A repeated row with content: each copy is a row of its own;
            // the text they would make is bounded before they are stored.
            uint64_t row_bytes = 0;
            for (const auto& [c, v] : values) row_bytes += v.size() + 3;
            kept += row_bytes * std::min<uint64_t>(repeat, kMaxRows);
            if (kept > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
            for (uint64_t k = 0; k < repeat && row + k < kMaxRows; ++k) cells[static_cast<uint32_t>(row + k)] = values;
          }
          row += repeat;
          return false;
        },
        [](xmlNode*) {});
    write_sheet(out_, attr(t, "name"), cells);
  }

  zip::Reader& zip_;
  MediaTypes types_;
  Assets assets_;
  Out out_;
};

}  // namespace

Result<Document> read_opendocument(zip::Reader& zip, Format format) { return OdfReader(zip).run(format); }

}  // namespace kyv::doc_convert::reader::package
