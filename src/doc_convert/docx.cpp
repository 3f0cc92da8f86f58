// Word packages (docx, docm): headings from styles, lists from numbering,
// tables, external links, bold and italic runs, pictures as assets.
#include <fmt/format.h>

#include <algorithm>

#include "core/utf8.h"
#include "doc_convert/ooxml.h"

namespace kyv::doc_convert::reader::package {

namespace {

struct Style {
  std::string name;
  std::string based_on;
  int outline = -1;
  std::string num_id;  // list numbering carried by the style
  std::string ilvl;
};

// Heading level of a style: "heading N" in any case, "Title", or an outline
// level, following basedOn (bounded).
int heading_level(const std::map<std::string, Style>& styles, std::string id) {
  for (int hops = 0; hops < 32 && !id.empty(); ++hops) {
    auto it = styles.find(id);
    if (it == styles.end()) return 0;
    std::string name = utf8::to_ascii_lower(it->second.name);
    if (name == "title") return 1;
    if (name.starts_with("heading ") && name.size() == 9 && name[8] >= '1' && name[8] <= '9') return name[8] - '0';
    if (it->second.outline >= 0 && it->second.outline < 9) return it->second.outline + 1;
    id = it->second.based_on;
  }
  return 0;
}

bool on(const xmlNode* prop) {
  if (!prop) return false;
  std::string v = attr(prop, "val");
  return v.empty() || (v != "0" && v != "false" && v != "none");
}

class DocxReader {
 public:
  DocxReader(zip::Reader& zip) : zip_(zip), types_(content_types(zip)), assets_(zip, types_) {}

  Result<Document> run() {
    load_styles();
    load_numbering();
    rels_ = relationships(zip_, "word/document.xml");
    KYV_TRY(auto doc, read_xml(zip_, "word/document.xml"));
    xmlNode* body = child(xmlDocGetRootElement(doc.get()), "body");
    if (!body) return Document{std::string(), {}};
    std::optional<std::string> error;
    walk(
        body,
        [&](xmlNode* n) {
          if (error) return false;
          if (is(n, "p")) {
            if (auto r = paragraph_block(n); !r) error = r.error();
            return false;
          }
          if (is(n, "tbl")) {
            if (auto r = table(n); !r) error = r.error();
            return false;
          }
          return n->type == XML_ELEMENT_NODE && !is(n, "sectPr");
        },
        [](xmlNode*) {});
    if (error) return fail(*error);
    return Document{out_.take(), assets_.take()};
  }

 private:
  void load_styles() {
    if (!zip_.contains("word/styles.xml")) return;
    auto doc = read_xml(zip_, "word/styles.xml");
    if (!doc) return;
    for (xmlNode* s : children(xmlDocGetRootElement(doc->get()), "style")) {
      Style st;
      st.name = attr(child(s, "name"), "val");
      st.based_on = attr(child(s, "basedOn"), "val");
      std::string outline = attr(child(child(s, "pPr"), "outlineLvl"), "val");
      if (!outline.empty()) st.outline = std::atoi(outline.c_str());
      if (xmlNode* num = child(child(s, "pPr"), "numPr")) {
        st.num_id = attr(child(num, "numId"), "val");
        st.ilvl = attr(child(num, "ilvl"), "val");
      }
      styles_[attr(s, "styleId")] = std::move(st);
    }
  }

  void load_numbering() {
    if (!zip_.contains("word/numbering.xml")) return;
    auto doc = read_xml(zip_, "word/numbering.xml");
    if (!doc) return;
    std::map<std::string, std::map<int, bool>> abstract_bullets;
    xmlNode* root = xmlDocGetRootElement(doc->get());
    for (xmlNode* a : children(root, "abstractNum"))
      for (xmlNode* l : children(a, "lvl"))
        abstract_bullets[attr(a, "abstractNumId")][std::atoi(attr(l, "ilvl").c_str())] =
            attr(child(l, "numFmt"), "val") == "bullet";
    for (xmlNode* n : children(root, "num"))
      bullets_[attr(n, "numId")] = abstract_bullets[attr(child(n, "abstractNumId"), "val")];
  }

  // Inline text of a paragraph: runs, links, pictures (alt text only).
  Result<std::string> inline_text(xmlNode* p) {
    std::string text;
    std::vector<std::string> link_targets;  // per open hyperlink ("" when not external)
    std::vector<bool> fields;               // per open complex field: still in its code
    std::optional<std::string> error;
    walk(
        p,
        [&](xmlNode* n) {
          if (n->type != XML_ELEMENT_NODE || error) return false;
          std::string_view name = local(n);
          if (name == "instrText" || name == "delText" || name == "pPr") return false;
          if (name == "hyperlink") {
            std::string target;
            if (auto it = rels_.find(rel_attr(n, "id")); it != rels_.end() && it->second.external)
              target = it->second.target;
            link_targets.push_back(target);
            if (!target.empty()) text += "[";
            return true;
          }
          if (name == "r") {
            // Complex fields: the code between begin and separate is dropped,
            // the result kept.
            if (xmlNode* fc = child(n, "fldChar")) {
              std::string type = attr(fc, "fldCharType");
              if (type == "begin" && fields.size() < kMaxNesting) fields.push_back(true);
              else if (type == "separate" && !fields.empty()) fields.back() = false;
              else if (type == "end" && !fields.empty()) fields.pop_back();
              return false;
            }
            if (std::find(fields.begin(), fields.end(), true) != fields.end()) return false;
            std::string run = run_text(n);
            xmlNode* props = child(n, "rPr");
            bool bold = on(child(props, "b")), italic = on(child(props, "i"));
            std::string_view trimmed = utf8::trim(run);
            if (!trimmed.empty() && (bold || italic)) {
              std::string mark = bold && italic ? "***" : bold ? "**" : "*";
              run = fmt::format("{}{}{}", mark, trimmed, mark);
            }
            text += run;
            if (text.size() > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
            if (auto r = pictures(n, text); !r) error = r.error();
            return false;
          }
          return true;
        },
        [&](xmlNode* n) {
          if (is(n, "hyperlink") && !link_targets.empty()) {
            if (!link_targets.back().empty()) text += fmt::format("]({})", link_targets.back());
            link_targets.pop_back();
          }
        });
    if (error) return fail(*error);
    return text;
  }

  std::string run_text(xmlNode* r) {
    std::string out;
    for (xmlNode* c = r->children; c; c = c->next) {
      if (is(c, "t")) out += text_content(c);
      else if (is(c, "tab")) out += "\t";
      else if (is(c, "br") || is(c, "cr")) out += "\n";
    }
    return out;
  }

  // Pictures of a run become assets; their alternative text stays as text.
  Result<void> pictures(xmlNode* run, std::string& text) {
    std::optional<std::string> error;
    walk(
        run,
        [&](xmlNode* n) {
          if (n->type != XML_ELEMENT_NODE || error) return false;
          if (is(n, "docPr")) {
            std::string alt = attr(n, "descr");
            if (!alt.empty()) text += alt;
          }
          std::string id = is(n, "blip") ? rel_attr(n, "embed") : is(n, "imagedata") ? rel_attr(n, "id") : "";
          if (!id.empty()) {
            auto it = rels_.find(id);
            if (it != rels_.end() && !it->second.external) {
              if (auto member = resolve("word", it->second.target))
                if (auto r = assets_.add(*member); !r) error = r.error();
            }
          }
          return true;
        },
        [](xmlNode*) {});
    if (error) return fail(*error);
    return ok();
  }

  Result<void> paragraph_block(xmlNode* p) {
    KYV_TRY(auto text, inline_text(p));
    std::string_view body = utf8::trim(text);
    xmlNode* props = child(p, "pPr");
    int level = heading_level(styles_, attr(child(props, "pStyle"), "val"));
    std::string direct = attr(child(props, "outlineLvl"), "val");
    if (!direct.empty() && std::atoi(direct.c_str()) < 9) level = std::atoi(direct.c_str()) + 1;
    xmlNode* num = child(props, "numPr");
    if (body.empty()) return ok();
    if (level > 0) {
      out_.add(fmt::format("{} {}\n\n", std::string(std::min(level, 6), '#'), body));
      last_list_ = false;
      return ok();
    }
    std::string num_id = attr(child(num, "numId"), "val"), ilvl_text = attr(child(num, "ilvl"), "val");
    if (num_id.empty()) style_numbering(attr(child(props, "pStyle"), "val"), num_id, ilvl_text);
    if (!num_id.empty()) {
      int ilvl = std::clamp(std::atoi(ilvl_text.c_str()), 0, 8);
      if (num_id != "0") {
        bool bullet = bullets_[num_id][ilvl];
        out_.add(fmt::format("{}{}{}\n", std::string(2 * ilvl, ' '), bullet ? "- " : "1. ", body));
        last_list_ = true;
        return ok();
      }
    }
    if (last_list_) out_.add("\n");
    last_list_ = false;
    out_.add(body);
    out_.add("\n\n");
    return ok();
  }

  // Numbering a paragraph takes from its style (following basedOn).
  void style_numbering(std::string id, std::string& num_id, std::string& ilvl) {
    for (int hops = 0; hops < 32 && !id.empty(); ++hops) {
      auto it = styles_.find(id);
      if (it == styles_.end()) return;
      if (!it->second.num_id.empty()) {
        num_id = it->second.num_id;
        ilvl = it->second.ilvl;
        return;
      }
      id = it->second.based_on;
    }
  }

  Result<void> table(xmlNode* tbl) {
    if (last_list_) out_.add("\n");
    last_list_ = false;
    std::vector<std::vector<std::string>> rows;
    for (xmlNode* tr : children(tbl, "tr")) {
      std::vector<std::string> row;
      for (xmlNode* tc : children(tr, "tc")) {
        std::string cell;
        bool continued = false;
        if (xmlNode* merge = child(child(tc, "tcPr"), "vMerge")) continued = attr(merge, "val") != "restart";
        std::optional<std::string> error;
        walk(
            tc,
            [&](xmlNode* n) {
              if (error) return false;
              if (is(n, "p")) {
                auto t = inline_text(n);
                if (!t) error = t.error();
                else if (!utf8::trim(*t).empty()) cell += (cell.empty() ? "" : "<br>") + std::string(utf8::trim(*t));
                return false;
              }
              return n->type == XML_ELEMENT_NODE && !is(n, "tcPr");
            },
            [](xmlNode*) {});
        if (error) return fail(*error);
        row.push_back(continued ? std::string() : table_cell(cell));
        int span = std::atoi(attr(child(child(tc, "tcPr"), "gridSpan"), "val").c_str());
        for (int i = 1; i < std::min(span, 64); ++i) row.emplace_back();
      }
      rows.push_back(std::move(row));
    }
    write_table(out_, rows);
    return ok();
  }

  zip::Reader& zip_;
  MediaTypes types_;
  Assets assets_;
  std::map<std::string, Style> styles_;
  std::map<std::string, std::map<int, bool>> bullets_;
  std::map<std::string, Relationship> rels_;
  Out out_;
  bool last_list_ = false;
};

}  // namespace

Result<Document> read_docx(zip::Reader& zip) { return DocxReader(zip).run(); }

}  // namespace kyv::doc_convert::reader::package
