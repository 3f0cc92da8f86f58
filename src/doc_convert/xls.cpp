// Excel 97 workbook streams (BIFF8, and BIFF5's plain strings): our own
// record reader, every length checked against its record, since freexl
// overruns its buffers on damaged shared-string tables.
#include <fmt/format.h>

#include <cstring>

#include "doc_convert/ooxml.h"

namespace kyv::doc_convert::reader {

namespace {

uint16_t u16(std::string_view b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8)) : 0;
}
uint32_t u32(std::string_view b, std::size_t at) { return static_cast<uint32_t>(u16(b, at)) | (static_cast<uint32_t>(u16(b, at + 2)) << 16); }

struct Record {
  uint16_t type;
  std::string_view data;
};

// Records from `pos` on, each whole (a record that overruns the stream ends it).
class Records {
 public:
  Records(std::string_view s, std::size_t pos) : s_(s), pos_(pos) {}
  bool next(Record& r) {
    if (pos_ + 4 > s_.size()) return false;
    uint16_t type = u16(s_, pos_), len = u16(s_, pos_ + 2);
    if (pos_ + 4 + len > s_.size()) return false;
    r = Record{type, s_.substr(pos_ + 4, len)};
    pos_ += 4 + len;
    return true;
  }
  bool peek(Record& r) {
    std::size_t saved = pos_;
    bool ok = next(r);
    pos_ = saved;
    return ok;
  }

 private:
  std::string_view s_;
  std::size_t pos_;
};

// A byte reader over a record and its CONTINUE records: strings split
// across records restart with a fresh flags byte.
class Segments {
 public:
  explicit Segments(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}
  bool at_end() const { return part_ >= parts_.size(); }
  bool byte(unsigned char& out) {
    while (part_ < parts_.size() && off_ >= parts_[part_].size()) ++part_, off_ = 0;
    if (part_ >= parts_.size()) return false;
    out = static_cast<unsigned char>(parts_[part_][off_++]);
    return true;
  }
  bool read16(uint16_t& v) {
    unsigned char a, b;
    if (!byte(a) || !byte(b)) return false;
    v = static_cast<uint16_t>(a | (b << 8));
    return true;
  }
  bool read32(uint32_t& v) {
    uint16_t a, b;
    if (!read16(a) || !read16(b)) return false;
    v = a | (static_cast<uint32_t>(b) << 16);
    return true;
  }
  bool skip(uint64_t n) {
    unsigned char c;
    for (uint64_t i = 0; i < n; ++i)
      if (!byte(c)) return false;
    return true;
  }
  // `count` characters; at a record boundary the next byte is new flags.
  bool chars(uint16_t count, bool high, std::string& out) {
    std::string utf16;
    for (uint16_t i = 0; i < count; ++i) {
      if (part_ < parts_.size() && off_ >= parts_[part_].size() && part_ + 1 < parts_.size()) {
        ++part_, off_ = 0;
        unsigned char flags;
        if (!byte(flags)) return false;
        high = flags & 0x1;
      }
      unsigned char lo, hi = 0;
      if (!byte(lo) || (high && !byte(hi))) return false;
      utf16.push_back(static_cast<char>(lo));
      utf16.push_back(static_cast<char>(hi));
    }
    out = from_utf16le(utf16);
    return true;
  }

 private:
  std::vector<std::string_view> parts_;
  std::size_t part_ = 0, off_ = 0;
};

std::vector<std::string> shared_strings(std::vector<std::string_view> parts) {
  std::vector<std::string> out;
  if (parts.empty() || parts[0].size() < 8) return out;
  uint32_t unique = u32(parts[0], 4);
  parts[0] = parts[0].substr(8);
  Segments seg(std::move(parts));
  std::size_t total = 0;
  for (uint32_t i = 0; i < unique && !seg.at_end(); ++i) {
    uint16_t cch;
    unsigned char flags;
    if (!seg.read16(cch) || !seg.byte(flags)) break;
    uint16_t runs = 0;
    uint32_t ext = 0;
    if ((flags & 0x8) && !seg.read16(runs)) break;
    if ((flags & 0x4) && !seg.read32(ext)) break;
    std::string text;
    if (!seg.chars(cch, flags & 0x1, text)) break;
    if (!seg.skip(4ull * runs) || !seg.skip(ext)) break;
    total += text.size();
    if (total > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
    out.push_back(std::move(text));
  }
  return out;
}


// 8-bit characters of a compressed BIFF8 string are the low bytes of UTF-16.
std::string latin1(std::string_view bytes) {
  std::string utf16;
  for (char c : bytes) utf16 += c, utf16 += '\0';
  return from_utf16le(utf16);
}

// XLUnicodeString of a cell (BIFF8) or a byte string (BIFF5).
std::string cell_string(std::string_view d, std::size_t at, bool biff8) {
  uint16_t cch = u16(d, at);
  if (!biff8) return from_codepage(d.substr(std::min(at + 2, d.size()), cch), "CP1252");
  if (at + 3 > d.size()) return {};
  bool high = static_cast<unsigned char>(d[at + 2]) & 0x1;
  std::string_view chars = d.substr(at + 3);
  if (high) return from_utf16le(chars.substr(0, std::min<std::size_t>(chars.size(), 2u * cch)));
  return latin1(chars.substr(0, std::min<std::size_t>(chars.size(), cch)));
}

}  // namespace

Result<Document> read_biff_workbook(std::string_view book) {
  Records globals(book, 0);
  Record r;
  bool biff8 = true;
  std::vector<std::pair<std::string, uint32_t>> sheets;
  std::vector<std::string> sst;
  while (globals.next(r)) {
    if (r.type == 0x0809 && u16(r.data, 0) < 0x0600) biff8 = false;
    if (r.type == 0x002F) return fail(kPasswordProtected);  // FILEPASS
    if (r.type == 0x0085 && r.data.size() >= 8 && static_cast<unsigned char>(r.data[5]) == 0) {
      uint32_t offset = u32(r.data, 0);
      std::string name;
      if (biff8) {
        uint8_t cch = static_cast<uint8_t>(r.data[6]);
        bool high = static_cast<unsigned char>(r.data[7]) & 0x1;
        std::string_view chars = r.data.substr(8);
        if (high) name = from_utf16le(chars.substr(0, std::min<std::size_t>(chars.size(), 2u * cch)));
        else name = latin1(chars.substr(0, std::min<std::size_t>(chars.size(), cch)));
      } else {
        uint8_t cch = static_cast<uint8_t>(r.data[6]);
        name = from_codepage(r.data.substr(7, std::min<std::size_t>(cch, r.data.size() - 7)), "CP1252");
      }
      sheets.emplace_back(name, offset);
    }
    if (r.type == 0x00FC) {
      std::vector<std::string_view> parts{r.data};
      Record c;
      while (globals.peek(c) && c.type == 0x003C && globals.next(c)) parts.push_back(c.data);
      sst = shared_strings(std::move(parts));
    }
    if (r.type == 0x000A) break;  // EOF of the globals
  }
  Out out;
  for (const auto& [name, offset] : sheets) {
    KYV_TRY_VOID(package::write_sheet(out, name, [&](const package::CellSink& sink) -> Result<void> {
      auto put = [&](uint32_t row, uint32_t col, const std::string& text) { sink(row, col, text); };
      Record r;
      Records rs(book, offset);
      bool first = true;
      while (rs.next(r)) {
        if (first && r.type != 0x0809) break;  // not a sheet's BOF: a damaged offset
        first = false;
        const auto& d = r.data;
        uint16_t row = u16(d, 0), col = u16(d, 2);
        switch (r.type) {
          case 0x00FD: {  // LABELSST
            uint32_t idx = u32(d, 6);
            if (d.size() >= 10 && idx < sst.size()) put(row, col, sst[idx]);
            break;
          }
          case 0x0204: put(row, col, cell_string(d, 6, biff8)); break;  // LABEL
          case 0x0203:  // NUMBER
            if (d.size() >= 14) {
              double v;
              std::memcpy(&v, d.data() + 6, 8);
              put(row, col, number_text(v));
            }
            break;
          case 0x027E: if (d.size() >= 10) put(row, col, rk_text(u32(d, 6))); break;  // RK
          case 0x00BD: {  // MULRK: (style, RK) pairs, then the last column
            for (std::size_t at = 4, c = col; d.size() >= 2 && at + 6 <= d.size() - 2; at += 6, ++c)
              put(row, static_cast<uint32_t>(c), rk_text(u32(d, at + 2)));
            break;
          }
          case 0x0205:  // BOOLERR
            if (d.size() >= 8) put(row, col, d[7] ? "#ERR" : (d[6] ? "TRUE" : "FALSE"));
            break;
          case 0x0006:  // FORMULA: the cached result
            if (d.size() >= 14) {
              if (u16(d, 12) == 0xFFFF) {
                unsigned char kind = static_cast<unsigned char>(d[6]);
                if (kind == 0) {
                  Record s;
                  if (rs.peek(s) && s.type == 0x0207 && rs.next(s)) put(row, col, cell_string(s.data, 0, biff8));
                } else if (kind == 1) {
                  put(row, col, d[8] ? "TRUE" : "FALSE");
                }
              } else {
                double v;
                std::memcpy(&v, d.data() + 6, 8);
                put(row, col, number_text(v));
              }
            }
            break;
          default: break;
        }
        if (r.type == 0x000A) break;
      }
      return ok();
    }));
  }
  return Document{out.take(), {}};
}

}  // namespace kyv::doc_convert::reader
