// RTF reader of our own (no packaged C++ library reads RTF): groups, control
// words, Unicode escapes, code-page bytes, tables and PNG/JPEG pictures.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "doc_convert/reader.h"

namespace kyv::doc_convert::reader {

namespace {

struct Group {
  bool skip = false;
  int uc = 1;
  bool ignorable_pending = false;  // after \*, until the destination word
  bool pict = false;
  std::string pict_ext;            // "png" / "jpg" when the blip is one we keep
};

bool is_skipped_destination(std::string_view w) {
  static constexpr std::string_view kSkipped[] = {
      "fonttbl",   "colortbl", "stylesheet", "info",        "listtable", "listoverridetable", "revtbl",
      "rsidtbl",   "generator", "xmlnstbl",  "themedata",   "colorschememapping", "datastore", "latentstyles",
      "fldinst",   "nonshppict", "header",   "headerl",     "headerr",   "headerf",  "footer",   "footerl",
      "footerr",   "footerf",  "filetbl",    "pgdsctbl",    "mmathPr",   "object",   "objdata",  "bkmkstart",
      "bkmkend",   "field_code_placeholder"};
  for (auto s : kSkipped)
    if (s == w) return true;
  return false;
}

class RtfReader {
 public:
  explicit RtfReader(std::string_view in) : in_(in) {}

  Document run() {
    groups_.push_back(Group{});
    while (pos_ < in_.size()) {
      char c = in_[pos_];
      if (c == '{') {
        ++pos_;
        flush_bytes();
        skip_chars_ = 0;
        if (groups_.size() > kMaxNesting) throw ReaderFailure(kTooDeep);
        Group g = groups_.back();
        g.ignorable_pending = false;
        g.pict = false;
        groups_.push_back(g);
      } else if (c == '}') {
        ++pos_;
        flush_bytes();
        skip_chars_ = 0;
        end_group();
      } else if (c == '\\') {
        ++pos_;
        control();
      } else if (c == '\r' || c == '\n') {
        ++pos_;
      } else {
        ++pos_;
        if (groups_.back().pict) {
          pict_hex(c);
        } else if (consume_skip()) {
        } else if (static_cast<unsigned char>(c) >= 0x80) {
          pending_bytes_.push_back(c);
        } else {
          emit(std::string_view(&c, 1));
        }
      }
    }
    flush_bytes();
    end_table();
    return Document{text_.take(), std::move(assets_)};
  }

 private:
  Group& group() { return groups_.back(); }

  bool consume_skip() {
    if (skip_chars_ > 0) {
      --skip_chars_;
      return true;
    }
    return false;
  }

  void end_group() {
    if (groups_.size() <= 1) return;  // unbalanced closer: ignore
    Group g = groups_.back();
    groups_.pop_back();
    if (g.pict && !groups_.back().pict) finish_picture(g);
  }

  void finish_picture(const Group& g) {
    if (g.pict_ext.empty() || pict_data_.empty()) {
      pict_data_.clear();
      half_ = -1;
      return;
    }
    uint64_t id = assets_.size() + 1;
    EmbeddedAsset a;
    a.id = id;
    a.mime_type = g.pict_ext == "png" ? "image/png" : "image/jpeg";
    a.name = fmt::format("picture{}.{}", id, g.pict_ext);
    a.bytes = std::move(pict_data_);
    assets_.push_back(std::move(a));
    pict_data_.clear();
    half_ = -1;
  }

  void pict_hex(char c) {
    if (group().skip) return;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (v < 0) return;
    if (half_ < 0) {
      half_ = v;
    } else {
      pict_data_.push_back(static_cast<char>(half_ * 16 + v));
      half_ = -1;
    }
  }

  // Text goes to the current table cell when a row is open, else to the body.
  void emit(std::string_view s) {
    if (group().skip || group().pict) return;
    if (high_surrogate_) {  // a high half not followed by its low half
      high_surrogate_ = 0;
      emit(utf8::encode(utf8::kReplacementChar));
    }
    flush_bytes_pending_only();
    if (in_row_) {
      cell_.append(s);
      if (cell_.size() > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
      return;
    }
    if (!rows_.empty() && !utf8::trim(s).empty()) end_table();
    text_.add(s);
  }

  void flush_bytes_pending_only() {
    if (pending_bytes_.empty()) return;
    std::string bytes = std::move(pending_bytes_);
    pending_bytes_.clear();
    std::string decoded = from_codepage(bytes, codepage_.c_str());
    emit(decoded);
  }
  void flush_bytes() { flush_bytes_pending_only(); }

  void emit_code_point(char32_t cp) {
    if (high_surrogate_) {
      char32_t high = high_surrogate_;
      high_surrogate_ = 0;
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        std::string s;
        utf8::append(s, 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00));
        emit(s);
        return;
      }
      emit(utf8::encode(utf8::kReplacementChar));
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      high_surrogate_ = cp;
      return;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) cp = utf8::kReplacementChar;  // a low half alone
    emit(utf8::encode(cp));
  }

  void end_table() {
    if (in_row_) end_row();
    if (rows_.empty()) return;
    if (!text_.text().empty() && !text_.text().ends_with("\n\n")) text_.add("\n\n");
    write_table(text_, rows_);
    rows_.clear();
  }

  void end_row() {
    if (!cell_.empty() || row_.empty()) {
      if (!utf8::trim(cell_).empty()) row_.push_back(table_cell(cell_));
    }
    cell_.clear();
    if (!row_.empty()) rows_.push_back(std::move(row_));
    row_.clear();
    in_row_ = false;
  }

  void control() {
    if (pos_ >= in_.size()) return;
    char c = in_[pos_];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++pos_;
      symbol(c);
      return;
    }
    std::size_t start = pos_;
    while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])) && pos_ - start < 32) ++pos_;
    std::string word(in_.substr(start, pos_ - start));
    bool has_param = false;
    bool negative = false;
    long long param = 0;
    if (pos_ < in_.size() && in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    std::size_t digits = 0;
    while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
      if (digits++ < 10) param = param * 10 + (in_[pos_] - '0');
      has_param = true;
      ++pos_;
    }
    if (negative) param = -param;
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    word_(word, has_param, param);
  }

  void symbol(char c) {
    if (c == '\'') {
      if (pos_ + 2 > in_.size()) {
        pos_ = in_.size();
        return;
      }
      auto hex = [](char h) {
        return std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
               : (h >= 'a' && h <= 'f')                    ? h - 'a' + 10
               : (h >= 'A' && h <= 'F')                    ? h - 'A' + 10
                                                           : -1;
      };
      int hi = hex(in_[pos_]), lo = hex(in_[pos_ + 1]);
      pos_ += 2;
      if (hi < 0 || lo < 0 || consume_skip() || group().skip || group().pict) return;
      pending_bytes_.push_back(static_cast<char>(hi * 16 + lo));
      return;
    }
    if (c == '*') {
      group().ignorable_pending = true;
      return;
    }
    if (consume_skip()) return;
    switch (c) {
      case '\\': emit("\\"); break;
      case '{': emit("{"); break;
      case '}': emit("}"); break;
      case '~': emit("\u00a0"); break;
      case '_': emit("-"); break;
      case '\n':
      case '\r': paragraph(); break;
      default: break;  // \- (optional hyphen) and unknown symbols
    }
  }

  void paragraph() {
    if (group().skip || group().pict) return;
    flush_bytes();
    if (in_row_) {
      cell_.push_back(' ');
      return;
    }
    emit("\n\n");
  }

  void word_(const std::string& w, bool has_param, long long param) {
    Group& g = group();
    if (g.ignorable_pending) {
      g.ignorable_pending = false;
      if (w != "shppict") {
        g.skip = true;
        return;
      }
    }
    if (is_skipped_destination(w)) {
      g.skip = true;
      return;
    }
    if (w == "pict") {
      g.pict = true;
      g.pict_ext.clear();
      pict_data_.clear();
      half_ = -1;
      return;
    }
    if (g.pict) {
      if (w == "pngblip") g.pict_ext = "png";
      else if (w == "jpegblip") g.pict_ext = "jpg";
      else if (w == "bin" && has_param && param > 0) {
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(param), in_.size() - pos_);
        pict_data_.append(in_.substr(pos_, n));
        pos_ += n;
      }
      return;
    }
    if (w == "bin" && has_param && param > 0) {
      pos_ += std::min<std::size_t>(static_cast<std::size_t>(param), in_.size() - pos_);
      return;
    }
    if (w == "ansicpg" && has_param) {
      codepage_ = param == 65001 ? "UTF-8" : fmt::format("CP{}", param);
      return;
    }
    if (w == "uc" && has_param) {
      g.uc = static_cast<int>(std::clamp<long long>(param, 0, 16));
      return;
    }
    if (w == "u" && has_param) {
      if (g.skip) return;
      flush_bytes();
      // Negative values stand for the upper half of the 16-bit range; 0 and
      // anything outside the range is no character.
      long long v = param < 0 ? param + 65536 : param;
      emit_code_point(v <= 0 || v > 0xFFFF ? utf8::kReplacementChar : static_cast<char32_t>(v));
      skip_chars_ = g.uc;
      return;
    }
    if (consume_skip()) return;
    if (g.skip) return;
    flush_bytes();
    if (w == "par" || w == "sect" || w == "page") paragraph();
    else if (w == "line") emit(in_row_ ? " " : "\n");
    else if (w == "tab") emit("\t");
    else if (w == "emdash") emit("\u2014");
    else if (w == "endash") emit("\u2013");
    else if (w == "bullet") emit("\u2022");
    else if (w == "lquote") emit("\u2018");
    else if (w == "rquote") emit("\u2019");
    else if (w == "ldblquote") emit("\u201c");
    else if (w == "rdblquote") emit("\u201d");
    else if (w == "trowd" || w == "intbl") {
      in_row_ = true;
    } else if (w == "cell") {
      in_row_ = true;
      row_.push_back(table_cell(cell_));
      cell_.clear();
    } else if (w == "row") {
      cell_.clear();
      if (!row_.empty()) rows_.push_back(std::move(row_));
      row_.clear();
      in_row_ = false;
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<Group> groups_;
  Out text_;
  std::string codepage_ = "CP1252";
  std::string pending_bytes_;
  char32_t high_surrogate_ = 0;
  int skip_chars_ = 0;
  // tables
  bool in_row_ = false;
  std::string cell_;
  std::vector<std::string> row_;
  std::vector<std::vector<std::string>> rows_;
  // pictures
  std::string pict_data_;
  int half_ = -1;
  std::vector<EmbeddedAsset> assets_;
};

}  // namespace

Result<Document> read_rtf(std::string_view bytes) { return RtfReader(bytes).run(); }

}  // namespace kyv::doc_convert::reader
