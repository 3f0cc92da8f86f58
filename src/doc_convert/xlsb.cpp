// Binary Excel workbooks (xlsb): our own record reader over workbook.bin,
// sharedStrings.bin and the sheet parts (no packaged library reads them).
#include <fmt/format.h>

#include <cstring>

#include "core/utf8.h"
#include "doc_convert/ooxml.h"

namespace kyv::doc_convert::reader::package {

namespace {

// One record: type and payload, with variable-length type and size fields.
struct Record {
  uint32_t type = 0;
  std::string_view data;
};

class Records {
 public:
  explicit Records(std::string_view bytes) : b_(bytes) {}
  bool next(Record& r) {
    uint32_t type = 0, size = 0;
    if (!varint(type, 2) || !varint(size, 4)) return false;
    if (size > b_.size() - pos_) return false;
    r.type = type;
    r.data = b_.substr(pos_, size);
    pos_ += size;
    return true;
  }

 private:
  bool varint(uint32_t& out, int max_bytes) {
    out = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (pos_ >= b_.size()) return false;
      auto byte = static_cast<unsigned char>(b_[pos_++]);
      out |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80)) return true;
    }
    return true;
  }
  std::string_view b_;
  std::size_t pos_ = 0;
};

uint32_t u32(std::string_view d, std::size_t at) {
  if (at + 4 > d.size()) return 0;
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

// XLWideString at `at`: count of UTF-16 units, then the units.
std::string wide(std::string_view d, std::size_t at, std::size_t* end = nullptr) {
  uint32_t n = u32(d, at);
  std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(n) * 2, d.size() > at + 4 ? d.size() - at - 4 : 0);
  if (end) *end = at + 4 + bytes;
  return from_utf16le(d.substr(std::min(at + 4, d.size()), bytes));
}


constexpr const char* kErrors[][2] = {{"\x00", "#NULL!"}, {"\x07", "#DIV/0!"}, {"\x0F", "#VALUE!"}, {"\x17", "#REF!"},
                                      {"\x1D", "#NAME?"}, {"\x24", "#NUM!"},   {"\x2A", "#N/A"}};

std::string error_text(unsigned char code) {
  for (const auto& e : kErrors)
    if (static_cast<unsigned char>(e[0][0]) == code) return e[1];
  return "#ERR";
}

}  // namespace

Result<Document> read_xlsb(zip::Reader& zip) {
  std::vector<std::string> shared;
  if (zip.contains("xl/sharedStrings.bin")) {
    KYV_TRY(auto sst, zip.read("xl/sharedStrings.bin"));
    Records rs(sst);
    Record r;
    while (rs.next(r))
      if (r.type == 19) shared.push_back(wide(r.data, 1));  // BrtSSTItem: flags, then the text
  }
  KYV_TRY(auto workbook, zip.read("xl/workbook.bin"));
  auto rels = relationships(zip, "xl/workbook.bin");
  std::vector<std::pair<std::string, std::string>> sheets;
  {
    Records rs(workbook);
    Record r;
    while (rs.next(r)) {
      if (r.type != 156) continue;  // BrtBundleSh: state, sheet id, relationship id, name
      std::size_t after_rel = 0;
      std::string rel_id = wide(r.data, 8, &after_rel);
      std::string name = wide(r.data, after_rel);
      auto it = rels.find(rel_id);
      if (it == rels.end() || it->second.external) continue;
      if (auto part = resolve("xl", it->second.target)) sheets.emplace_back(name, *part);
    }
  }
  Out out;
  for (const auto& [name, part] : sheets) {
    if (!zip.contains(part)) continue;
    KYV_TRY(auto bytes, zip.read(part));
    KYV_TRY_VOID(write_sheet(out, name, [&](const CellSink& sink) -> Result<void> {
      Records rs(bytes);
      Record r;
      uint32_t row = 0;
      while (rs.next(r)) {
        if (r.type == 0) {  // BrtRowHdr
          row = u32(r.data, 0);
          continue;
        }
        if (r.data.size() < 8) continue;
        uint32_t col = u32(r.data, 0);
        std::string_view v = r.data.substr(8);
        std::string text;
        switch (r.type) {
          case 1: break;                                                    // blank
          case 2: text = rk_text(u32(v, 0)); break;                         // RK
          case 3: case 11: if (!v.empty()) text = error_text(static_cast<unsigned char>(v[0])); break;  // error, formula error
          case 4: case 10: if (!v.empty()) text = v[0] ? "TRUE" : "FALSE"; break;  // bool, formula bool
          case 5: case 9: if (v.size() >= 8) { double d; std::memcpy(&d, v.data(), 8); text = number_text(d); } break;
          case 6: case 8: text = wide(v, 0); break;                         // string, formula string
          case 7: {                                                         // shared string index
            uint32_t idx = u32(v, 0);
            if (idx < shared.size()) sink(row, col, shared[idx]);
            continue;
          }
          default: continue;
        }
        sink(row, col, text);
      }
      return ok();
    }));
  }
  return Document{out.take(), {}};
}

}  // namespace kyv::doc_convert::reader::package
