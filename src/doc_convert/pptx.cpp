// PowerPoint packages: slides in presentation order, shape text, bulleted
// paragraphs, tables, pictures as assets; notes left out.
#include <fmt/format.h>

#include "core/utf8.h"
#include "doc_convert/ooxml.h"

namespace kyv::doc_convert::reader::package {

namespace {

std::string paragraph_text(xmlNode* p) {
  std::string out;
  walk(
      p,
      [&](xmlNode* n) {
        if (is(n, "t")) {
          out += text_content(n);
          return false;
        }
        if (is(n, "br")) out += "\n";
        return n->type == XML_ELEMENT_NODE && !is(n, "pPr") && !is(n, "rPr");
      },
      [](xmlNode*) {});
  return out;
}

bool bulleted(xmlNode* p) {
  xmlNode* props = child(p, "pPr");
  return child(props, "buChar") || child(props, "buAutoNum");
}

class PptxReader {
 public:
  explicit PptxReader(zip::Reader& zip) : zip_(zip), types_(content_types(zip)), assets_(zip, types_) {}

  Result<Document> run() {
    KYV_TRY(auto pres, read_xml(zip_, "ppt/presentation.xml"));
    auto rels = relationships(zip_, "ppt/presentation.xml");
    xmlNode* list = child(xmlDocGetRootElement(pres.get()), "sldIdLst");
    int n = 0;
    for (xmlNode* id : children(list, "sldId")) {
      auto it = rels.find(rel_attr(id, "id"));
      if (it == rels.end() || it->second.external) continue;
      auto part = resolve("ppt", it->second.target);
      if (!part || !zip_.contains(*part)) continue;
      out_.add(fmt::format("## 幻灯片 {}\n\n", ++n));
      KYV_TRY_VOID(slide(*part));
    }
    return Document{out_.take(), assets_.take()};
  }

 private:
  Result<void> slide(const std::string& part) {
    KYV_TRY(auto doc, read_xml(zip_, part));
    auto rels = relationships(zip_, part);
    std::string dir = dir_of(part);
    std::optional<std::string> error;
    walk(
        xmlDocGetRootElement(doc.get()),
        [&](xmlNode* n) {
          if (error || n->type != XML_ELEMENT_NODE) return false;
          if (is(n, "txBody")) {
            for (xmlNode* p : children(n, "p")) {
              std::string text(utf8::trim(paragraph_text(p)));
              if (text.empty()) continue;
              out_.add(bulleted(p) ? fmt::format("- {}\n", text) : fmt::format("{}\n\n", text));
            }
            out_.add("\n");
            return false;
          }
          if (is(n, "tbl")) {
            std::vector<std::vector<std::string>> rows;
            for (xmlNode* tr : children(n, "tr")) {
              std::vector<std::string> row;
              for (xmlNode* tc : children(tr, "tc")) {
                std::string cell;
                for (xmlNode* p : children(child(tc, "txBody"), "p")) {
                  std::string t(utf8::trim(paragraph_text(p)));
                  if (!t.empty()) cell += (cell.empty() ? "" : "<br>") + std::string(t);
                }
                row.push_back(table_cell(cell));
              }
              rows.push_back(std::move(row));
            }
            write_table(out_, rows);
            return false;
          }
          if (is(n, "cNvPr") && is(n->parent, "nvPicPr")) {
            std::string alt = attr(n, "descr");
            if (!alt.empty()) out_.add(fmt::format("{}\n\n", alt));
          }
          if (is(n, "blip")) {
            auto it = rels.find(rel_attr(n, "embed"));
            if (it != rels.end() && !it->second.external)
              if (auto member = resolve(dir, it->second.target))
                if (auto r = assets_.add(*member); !r) error = r.error();
          }
          return true;
        },
        [](xmlNode*) {});
    if (error) return fail(*error);
    return ok();
  }

  zip::Reader& zip_;
  MediaTypes types_;
  Assets assets_;
  Out out_;
};

}  // namespace

Result<Document> read_pptx(zip::Reader& zip) { return PptxReader(zip).run(); }

}  // namespace kyv::doc_convert::reader::package
