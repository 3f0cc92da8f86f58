// HTML pages to Markdown on libxml2's HTML parser: it is fuzzed, never loads
// from the network, and its tree can be walked without recursion.
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "doc_convert/doc_convert.h"
#include "doc_convert/html_walker.h"
#include "doc_convert/xml_walk.h"

namespace kyv::doc_convert::html {

namespace {

using reader::Out;
using reader::ReaderFailure;

bool name_is(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && n->name && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

std::string_view local_name(const xmlNode* n) {
  return n->name ? std::string_view(reinterpret_cast<const char*>(n->name)) : std::string_view();
}

std::string attribute(const xmlNode* n, const char* name) {
  for (xmlAttr* a = n->properties; a; a = a->next) {
    if (!a->name || std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
    xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
    std::string out = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return out;
  }
  return {};
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

bool is_dropped(std::string_view name) { return one_of(name, {"head", "script", "style", "noscript", "template"}); }

bool is_block(std::string_view name) {
  return one_of(name, {"p", "div", "section", "article", "main", "header", "footer", "nav", "aside", "figure",
                       "figcaption", "dl", "dt", "dd", "address", "form", "fieldset", "details", "summary",
                       "center", "body", "caption", "legend"});
}

int heading_level(std::string_view name) {
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return name[1] - '0';
  return 0;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Text of a subtree exactly as written (pre blocks), iteratively.
void raw_text(xmlNode* root, std::string& into) {
  walk(
      root,
      [&into](xmlNode* n) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
          if (n->content) into.append(reinterpret_cast<const char*>(n->content));
          if (into.size() > reader::kMaxTextBytes) throw ReaderFailure(reader::kTooMuchText);
        } else if (name_is(n, "br")) {
          into.push_back('\n');
        }
        return n->type == XML_ELEMENT_NODE;
      },
      [](xmlNode*) {});
}

class Walker {
 public:
  Walker(Out& out, const WalkOptions& options) : out_(out), options_(options) {}

  void run(xmlNode* root) {
    walk(root, [this](xmlNode* n) { return enter(n); }, [this](xmlNode* n) { leave(n); });
    flush();
  }

 private:
  struct List {
    bool ordered = false;
    int counter = 0;
  };

  void add_inline(std::string_view s) {
    if (pending_space_ && !buf_.empty() && buf_.back() != '\n' && buf_.back() != ' ') buf_.push_back(' ');
    pending_space_ = false;
    buf_.append(s);
    if (buf_.size() > reader::kMaxTextBytes) throw ReaderFailure(reader::kTooMuchText);
  }

  void add_text(const char* text) {
    for (const char* p = text; *p; ++p) {
      if (is_space(*p)) {
        pending_space_ = true;
        continue;
      }
      if (pending_space_ && !buf_.empty() && buf_.back() != '\n' && buf_.back() != ' ') buf_.push_back(' ');
      pending_space_ = false;
      buf_.push_back(*p);
    }
    if (buf_.size() > reader::kMaxTextBytes) throw ReaderFailure(reader::kTooMuchText);
  }

  std::string quote_prefix() const {
    std::string p;
    for (int i = 0; i < quotes_; ++i) p += "> ";
    return p;
  }

  std::string list_indent() const {
    return std::string(lists_.empty() ? 0 : 2 * (lists_.size() - 1), ' ');
  }

  // Ends the current block: its inline text becomes one or more lines.
  void flush() {
    pending_space_ = false;
    std::string_view text = utf8::trim(buf_);
    if (text.empty() && marker_.empty()) {
      buf_.clear();
      return;
    }
    std::string first = quote_prefix() + (heading_ > 0 ? std::string(heading_, '#') + " " : marker_);
    std::string next = quote_prefix() + std::string(marker_.size(), ' ');
    bool at_start = true;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      auto nl = text.find('\n', pos);
      std::string_view line = utf8::trim(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
      if (!line.empty() || at_start) {
        out_.add(at_start ? first : next);
        out_.add(line);
        out_.add('\n');
        at_start = false;
      }
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
    if (lists_.empty()) out_.add('\n');
    buf_.clear();
    marker_.clear();
  }

  void block_break() {
    flush();
    if (lists_.empty() && !out_.text().empty() && !out_.text().ends_with("\n\n")) out_.add('\n');
  }

  void write_block_lines(std::string_view text) {
    std::string prefix = quote_prefix();
    std::size_t pos = 0;
    while (pos <= text.size()) {
      auto nl = text.find('\n', pos);
      out_.add(prefix);
      out_.add(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
      out_.add('\n');
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
  }

  void pre(xmlNode* n) {
    block_break();
    std::string text;
    raw_text(n, text);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.starts_with("\n")) text.erase(0, 1);
    write_block_lines("```");
    write_block_lines(text);
    write_block_lines("```");
    out_.add('\n');
  }

  std::string cell_text(xmlNode* cell) {
    Out cell_out;
    WalkOptions inner = options_;
    Walker w(cell_out, inner);
    w.run(cell);
    return reader::table_cell(cell_out.text());
  }

  void table(xmlNode* t) {
    block_break();
    std::vector<std::vector<std::string>> rows;
    walk(
        t,
        [&](xmlNode* n) {
          bool descend = true;
          if (name_is(n, "tr")) {
            rows.emplace_back();
          } else if (name_is(n, "td") || name_is(n, "th")) {
            if (rows.empty()) rows.emplace_back();
            rows.back().push_back(cell_text(n));
            descend = false;
          } else if (name_is(n, "table")) {
            descend = false;  // a nested table outside any cell adds nothing
          } else if (n->type != XML_ELEMENT_NODE) {
            descend = false;
          }
          return descend;
        },
        [](xmlNode*) {});
    std::erase_if(rows, [](const auto& r) { return r.empty(); });
    if (rows.empty()) return;
    std::string saved = quote_prefix();
    if (saved.empty()) {
      reader::write_table(out_, rows);
    } else {
      Out inner;
      reader::write_table(inner, rows);
      std::string_view t2 = inner.text();
      while (t2.ends_with('\n')) t2.remove_suffix(1);
      write_block_lines(t2);
      out_.add('\n');
    }
  }

  void image(xmlNode* n) {
    std::string src = attribute(n, "src");
    std::string alt = attribute(n, "alt");
    if (options_.on_image && !src.empty()) options_.on_image(src);
    if (options_.image_links) {
      if (!src.empty()) add_inline(fmt::format("![{}]({})", reader::table_cell(alt), src));
    } else if (!alt.empty()) {
      add_inline(reader::table_cell(alt));
    }
  }

  // Returns whether to descend into the node's children.
  bool enter(xmlNode* n) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (n->content) add_text(reinterpret_cast<const char*>(n->content));
      return false;
    }
    if (n->type != XML_ELEMENT_NODE) return false;
    std::string_view name = local_name(n);
    if (is_dropped(name)) return false;
    if (int level = heading_level(name)) {
      block_break();
      heading_ = level;
      return true;
    }
    if (is_block(name)) {
      block_break();
      return true;
    }
    if (name == "br") {
      buf_.push_back('\n');
      pending_space_ = false;
      return false;
    }
    if (name == "hr") {
      block_break();
      write_block_lines("---");
      out_.add('\n');
      return false;
    }
    if (name == "pre") {
      pre(n);
      return false;
    }
    if (name == "table") {
      table(n);
      return false;
    }
    if (name == "img") {
      image(n);
      return false;
    }
    if (name == "strong" || name == "b") add_inline("**");
    else if (name == "em" || name == "i") add_inline("*");
    else if (name == "code") add_inline("`");
    else if (name == "a") {
      if (!attribute(n, "href").empty()) add_inline("[");
    } else if (name == "ul" || name == "ol") {
      flush();
      lists_.push_back(List{name == "ol", 0});
    } else if (name == "li") {
      flush();
      if (lists_.empty()) lists_.push_back(List{});
      List& list = lists_.back();
      ++list.counter;
      marker_ = list_indent() + (list.ordered ? fmt::format("{}. ", list.counter) : std::string("- "));
    } else if (name == "blockquote") {
      block_break();
      ++quotes_;
    }
    return true;
  }

  void leave(xmlNode* n) {
    if (n->type != XML_ELEMENT_NODE) return;
    std::string_view name = local_name(n);
    if (heading_level(name)) {
      flush();
      heading_ = 0;
      return;
    }
    if (is_block(name)) {
      block_break();
      return;
    }
    if (name == "strong" || name == "b") {
      buf_.append("**");
    } else if (name == "em" || name == "i") {
      buf_.append("*");
    } else if (name == "code") {
      buf_.append("`");
    } else if (name == "a") {
      std::string href = attribute(n, "href");
      if (!href.empty()) buf_.append(fmt::format("]({})", href));
    } else if (name == "ul" || name == "ol") {
      flush();
      if (!lists_.empty()) lists_.pop_back();
      if (lists_.empty()) out_.add('\n');
    } else if (name == "li") {
      flush();
    } else if (name == "blockquote") {
      flush();
      if (quotes_ > 0) --quotes_;
      out_.add('\n');
    }
  }

  Out& out_;
  const WalkOptions& options_;
  std::string buf_;     // inline text of the current block
  bool pending_space_ = false;
  std::string marker_;  // list marker of the block being collected
  int heading_ = 0;
  int quotes_ = 0;
  std::vector<List> lists_;
};

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

}  // namespace

std::size_t element_depth(xmlNode* root) {
  std::size_t depth = 0, deepest = 0;
  xmlNode* n = root->children;
  while (n) {
    if (n->type == XML_ELEMENT_NODE && n->children) {
      ++depth;
      deepest = std::max(deepest, depth);
      n = n->children;
      continue;
    }
    if (n->type == XML_ELEMENT_NODE) deepest = std::max(deepest, depth + 1);
    while (n) {
      if (n->next) {
        n = n->next;
        break;
      }
      n = n->parent;
      if (n == root || n == nullptr) {
        n = nullptr;
        break;
      }
      --depth;
    }
  }
  return deepest;
}

void write_markdown(xmlNode* root, Out& out, const WalkOptions& options) {
  if (element_depth(root) > reader::kMaxNesting) throw ReaderFailure(reader::kTooDeep);
  Walker(out, options).run(root);
}

}  // namespace kyv::doc_convert::html

namespace kyv::doc_convert {

Result<std::string> html_bytes_to_markdown(std::string_view text) {
  using namespace html;
  htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
  if (!ctxt) return fail("htmlconv: out of memory");
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX)), nullptr,
                         "UTF-8", HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
  bool too_deep = ctxt->errNo == XML_ERR_INTERNAL_ERROR && ctxt->nameNr >= 0 &&
                  doc == nullptr;  // the parser's own depth stop leaves no tree
  htmlFreeParserCtxt(ctxt);
  if (!doc) {
    if (too_deep) return fail(fmt::format("htmlconv: {}", reader::kTooDeep));
    return std::string();
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return std::string();
  reader::Out out;
  try {
    WalkOptions options;
    // The root element itself is walked as a child of the document node.
    write_markdown(reinterpret_cast<xmlNode*>(doc.get()), out, options);
  } catch (const reader::ReaderFailure& e) {
    return fail(fmt::format("htmlconv: {}", e.what()));
  }
  return normalize_paragraphs(out.text());
}

}  // namespace kyv::doc_convert
