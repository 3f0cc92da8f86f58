// Legacy Office files (OLE2 compound documents) opened from memory with
// libgsf; Word, PowerPoint and Excel records are read by our own readers.
#include <fcntl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/utf8.h"
#include "doc_convert/reader.h"

namespace kyv::doc_convert::reader {

namespace {

void init_gsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    // Damaged containers are ordinary input here: no console noise for them.
    // (libgsf logs under its own domains and, for some messages, none.)
    auto flags = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    auto quiet = [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {};
    for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:utils"}) g_log_set_handler(domain, flags, quiet, nullptr);
    g_log_set_handler(nullptr, flags, quiet, nullptr);
  });
}

uint16_t le16(std::string_view b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
uint32_t le32(std::string_view b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

// An opened compound document; streams are read whole, each bounded.
class OleFile {
 public:
  static Result<OleFile> open(std::string_view bytes) {
    init_gsf();
    OleFile f;
    f.input_ = gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                    static_cast<gsf_off_t>(bytes.size()), FALSE);
    if (!f.input_) return fail("OLE2 container cannot be read");
    GError* err = nullptr;
    f.infile_ = gsf_infile_msole_new(f.input_, &err);
    if (!f.infile_) {
      std::string msg = err && err->message ? err->message : "unknown error";
      if (err) g_error_free(err);
      return fail(fmt::format("OLE2 container cannot be read: {}", msg));
    }
    return f;
  }
  OleFile() = default;
  OleFile(OleFile&& o) noexcept : input_(o.input_), infile_(o.infile_) { o.input_ = nullptr, o.infile_ = nullptr; }
  OleFile& operator=(OleFile&&) = delete;
  ~OleFile() {
    if (infile_) g_object_unref(infile_);
    if (input_) g_object_unref(input_);
  }

  bool has(const char* name) const {
    GsfInput* child = gsf_infile_child_by_name(infile_, name);
    if (!child) return false;
    g_object_unref(child);
    return true;
  }

  Result<std::string> stream(const char* name) const {
    GsfInput* child = gsf_infile_child_by_name(infile_, name);
    if (!child) return fail(fmt::format("missing stream {}", name));
    gsf_off_t size = gsf_input_size(child);
    if (size < 0 || static_cast<uint64_t>(size) > kMaxOleStream) {
      g_object_unref(child);
      return fail(fmt::format("stream {} is larger than 268435456 bytes", name));
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
      std::size_t n = std::min<std::size_t>(out.size() - done, 1 << 20);
      if (!gsf_input_read(child, n, reinterpret_cast<guint8*>(out.data() + done))) {
        g_object_unref(child);
        return fail(fmt::format("stream {} cannot be read", name));
      }
      done += n;
    }
    g_object_unref(child);
    return out;
  }

 private:
  GsfInput* input_ = nullptr;
  GsfInfile* infile_ = nullptr;
};

// ---- Word 97+ ---------------------------------------------------------------

// Word text: paragraphs, field results without their codes, table rows.
class WordText {
 public:
  void feed(std::string_view utf8text) {
    for (std::size_t i = 0; i < utf8text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(utf8text[i]);
      if (c == 0x13) {
        if (fields_.size() >= kMaxNesting) throw ReaderFailure(kTooDeep);
        fields_.push_back(false);
        continue;
      }
      if (c == 0x14) {
        if (!fields_.empty()) fields_.back() = true;
        continue;
      }
      if (c == 0x15) {
        if (!fields_.empty()) fields_.pop_back();
        continue;
      }
      bool in_code = false;
      for (bool result : fields_) in_code = in_code || !result;
      if (in_code) continue;
      if (c == 0x07) {
        cell_mark();
        continue;
      }
      last_was_cell_ = false;
      if (c == 0x0D || c == 0x0C) paragraph_end();
      else if (c == 0x0B) para_.push_back('\n');
      else if (c == 0x09) para_.push_back('\t');
      else if (c == 0x1E) para_.push_back('-');
      else if (c < 0x20) continue;  // pictures, anchors, soft hyphens
      else para_.push_back(static_cast<char>(c));
      if (para_.size() > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
    }
  }

  std::string finish() {
    if (!para_.empty() && !in_table_) paragraph_end();
    end_table();
    return out_.take();
  }

 private:
  void cell_mark() {
    // A cell ends with 0x07; the row's own end mark follows the last cell's.
    if (last_was_cell_ && para_.empty() && cell_.empty()) {
      if (!row_.empty()) rows_.push_back(std::move(row_));
      row_.clear();
      last_was_cell_ = false;
      return;
    }
    in_table_ = true;
    if (!cell_.empty() && !para_.empty()) cell_ += "<br>";
    cell_ += para_;
    para_.clear();
    row_.push_back(table_cell(cell_));
    cell_.clear();
    last_was_cell_ = true;
  }

  void paragraph_end() {
    if (in_table_ && (last_was_cell_ || !row_.empty())) {
      // A paragraph inside a cell.
      if (!row_.empty() || !cell_.empty()) {
        if (!cell_.empty()) cell_ += "<br>";
        cell_ += para_;
        para_.clear();
        return;
      }
    }
    end_table();
    out_.add(para_);
    out_.add("\n\n");
    para_.clear();
  }

  void end_table() {
    if (!row_.empty()) rows_.push_back(std::move(row_));
    row_.clear();
    if (!rows_.empty()) write_table(out_, rows_);
    rows_.clear();
    in_table_ = false;
  }

  Out out_;
  std::string para_, cell_;
  std::vector<std::string> row_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<bool> fields_;  // per open field: true once its result began
  bool in_table_ = false;
  bool last_was_cell_ = false;
};

Result<Document> read_doc(const OleFile& ole) {
  KYV_TRY(auto wd, ole.stream("WordDocument"));
  if (wd.size() < 0x1AA || le16(wd, 0) != 0xA5EC) return fail("Word document is damaged (no valid file header)");
  uint16_t flags = le16(wd, 0x0A);
  if (flags & 0x0100) return fail(kPasswordProtected);
  const char* table_name = (flags & 0x0200) ? "1Table" : "0Table";
  KYV_TRY(auto table, ole.stream(table_name));
  uint32_t ccp_text = le32(wd, 0x4C);
  uint32_t fc_clx = le32(wd, 0x1A2), lcb_clx = le32(wd, 0x1A6);
  if (static_cast<uint64_t>(fc_clx) + lcb_clx > table.size()) return fail("Word document is damaged (piece table)");
  std::string_view clx = std::string_view(table).substr(fc_clx, lcb_clx);
  std::size_t i = 0;
  std::string_view plc;
  while (i < clx.size()) {
    if (clx[i] == 0x01) {
      i += 3 + le16(clx, i + 1);
    } else if (clx[i] == 0x02) {
      uint32_t lcb = le32(clx, i + 1);
      if (i + 5 + static_cast<uint64_t>(lcb) > clx.size()) return fail("Word document is damaged (piece table)");
      plc = clx.substr(i + 5, lcb);
      break;
    } else {
      return fail("Word document is damaged (piece table)");
    }
  }
  if (plc.size() < 4) return fail("Word document is damaged (piece table)");
  std::size_t pieces = (plc.size() - 4) / 12;
  WordText text;
  for (std::size_t k = 0; k < pieces; ++k) {
    uint32_t cp_start = le32(plc, 4 * k), cp_end = le32(plc, 4 * (k + 1));
    if (cp_start >= ccp_text) break;
    cp_end = std::min(cp_end, ccp_text);
    if (cp_end <= cp_start) continue;
    std::size_t pcd = 4 * (pieces + 1) + 8 * k;
    uint32_t fc_value = le32(plc, pcd + 2);
    std::size_t count = cp_end - cp_start;
    if (fc_value & 0x40000000) {
      std::size_t at = (fc_value & 0x3FFFFFFF) / 2;
      if (at >= wd.size()) continue;
      text.feed(from_codepage(std::string_view(wd).substr(at, count), "CP1252"));
    } else {
      std::size_t at = fc_value & 0x3FFFFFFF;
      if (at >= wd.size()) continue;
      text.feed(from_utf16le(std::string_view(wd).substr(at, 2 * count)));
    }
  }
  return Document{text.finish(), {}};
}

// ---- PowerPoint 97+ ---------------------------------------------------------

Result<Document> read_ppt(const OleFile& ole) {
  KYV_TRY(auto s, ole.stream("PowerPoint Document"));
  constexpr uint16_t kSlideListWithText = 0x0FF0, kSlidePersistAtom = 0x03F3, kSlide = 0x03EE;
  constexpr uint16_t kTextChars = 0x0FA0, kTextBytes = 0x0FA8, kCryptSession = 0x2F14;
  struct Frame {
    std::size_t end;
    uint16_t type;
    uint16_t instance;
  };
  std::vector<Frame> stack;
  std::vector<std::vector<std::string>> listed, drawn;  // slides from the outline list / slide containers
  std::size_t pos = 0;
  auto inside = [&](uint16_t type, int instance) {
    for (const auto& f : stack)
      if (f.type == type && (instance < 0 || f.instance == instance)) return true;
    return false;
  };
  std::size_t total = 0;
  while (pos + 8 <= s.size()) {
    while (!stack.empty() && pos >= stack.back().end) stack.pop_back();
    std::size_t limit = stack.empty() ? s.size() : stack.back().end;
    if (pos + 8 > limit) {
      pos = limit;
      if (stack.empty()) break;
      stack.pop_back();
      continue;
    }
    uint16_t ver_inst = le16(s, pos), type = le16(s, pos + 2);
    uint32_t len = le32(s, pos + 4);
    std::size_t end = std::min<std::size_t>(limit, pos + 8 + static_cast<std::size_t>(len));
    if (type == kCryptSession) return fail(kPasswordProtected);
    if ((ver_inst & 0x0F) == 0x0F) {
      if (stack.size() >= kMaxNesting) throw ReaderFailure(kTooDeep);
      if (type == kSlide) drawn.emplace_back();
      stack.push_back(Frame{end, type, static_cast<uint16_t>(ver_inst >> 4)});
      pos += 8;
      continue;
    }
    if (type == kSlidePersistAtom && inside(kSlideListWithText, 0)) listed.emplace_back();
    if (type == kTextChars || type == kTextBytes) {
      std::string_view body = std::string_view(s).substr(pos + 8, end - (pos + 8));
      std::string t = type == kTextChars ? from_utf16le(body) : from_codepage(body, "CP1252");
      for (char& c : t)
        if (c == '\r' || c == '\x0B') c = '\n';
      total += t.size();
      if (total > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
      if (inside(kSlideListWithText, 0) && !listed.empty()) listed.back().push_back(std::move(t));
      else if (inside(kSlide, -1) && !drawn.empty()) drawn.back().push_back(std::move(t));
    }
    pos = end;
  }
  bool listed_text = false;
  for (const auto& slide : listed) listed_text = listed_text || !slide.empty();
  const auto& slides = listed_text ? listed : drawn;
  Out out;
  for (std::size_t n = 0; n < slides.size(); ++n) {
    out.add(fmt::format("## 幻灯片 {}\n\n", n + 1));
    for (const auto& t : slides[n]) {
      out.add(t);
      out.add("\n\n");
    }
  }
  return Document{out.take(), {}};
}

}  // namespace

std::optional<Format> recognize_ole(std::string_view bytes) {
  auto ole = OleFile::open(bytes);
  if (!ole) return std::nullopt;
  if (ole->has("WordDocument")) return Format::Doc;
  if (ole->has("Workbook") || ole->has("Book")) return Format::Excel;
  if (ole->has("PowerPoint Document")) return Format::Ppt;
  return std::nullopt;
}

Result<Document> read_ole(std::string_view bytes, Format hint) {
  KYV_TRY(auto ole, OleFile::open(bytes));
  // Encrypted Office packages are an OLE2 container around the real file.
  if (ole.has("EncryptedPackage")) return fail(kPasswordProtected);
  if (ole.has("WordDocument")) return read_doc(ole);
  for (const char* name : {"Workbook", "Book"}) {
    if (!ole.has(name)) continue;
    KYV_TRY(auto book, ole.stream(name));
    return read_biff_workbook(book);
  }
  if (ole.has("PowerPoint Document")) return read_ppt(ole);
  return fail(fmt::format("{} document stream not found in the OLE2 container", format_name(hint)));
}

}  // namespace kyv::doc_convert::reader
