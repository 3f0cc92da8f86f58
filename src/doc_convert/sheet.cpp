// A sheet's table from A1 to its last non-empty cell, written row by row as
// the cells arrive. The cells are read twice (the first pass learns how far
// the table reaches), so memory holds the output and never a matrix of the
// sheet; every separator and empty row is counted against the output cap as
// it is written.
#include <fmt/format.h>

#include <algorithm>

#include "doc_convert/ooxml.h"

namespace kyv::doc_convert::reader::package {

namespace {

constexpr uint32_t kColumnBits = 14;  // 16384 columns

uint64_t key_of(uint32_t row, uint32_t col) { return (static_cast<uint64_t>(row) << kColumnBits) | col; }

// Where the table reaches, and whether the cells came in reading order.
struct Extent {
  bool any = false;
  bool in_order = true;
  uint32_t last_row = 0, last_col = 0;
  uint64_t previous = 0;
  std::size_t text_bytes = 0;

  void note(uint32_t row, uint32_t col, std::size_t size) {
    text_bytes += size;
    if (text_bytes > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
    const uint64_t key = key_of(row, col);
    if (any && key <= previous) in_order = false;
    previous = key;
    last_row = any ? std::max(last_row, row) : row;
    last_col = any ? std::max(last_col, col) : col;
    any = true;
  }
};

class TableWriter {
 public:
  TableWriter(Out& out, uint32_t last_col) : out_(out), last_col_(last_col) {}

  void put(uint32_t row, uint32_t col, std::string_view text) {
    to_row(row);
    while (col_ < col) pad();
    const std::string cell = table_cell(text);
    if (!cell.empty()) {
      out_.add(' ');
      out_.add(cell);
    }
    out_.add(" |");
    ++col_;
  }

  void finish(uint32_t last_row) {
    to_row(last_row);
    end_row();
    out_.add('\n');
  }

 private:
  void pad() {
    out_.add(" |");
    ++col_;
  }
  void open_row() {
    out_.add('|');
    col_ = 0;
    open_ = true;
  }
  void end_row() {
    while (col_ <= last_col_) pad();
    out_.add('\n');
    if (row_ == 0) {
      out_.add('|');
      for (uint32_t c = 0; c <= last_col_; ++c) out_.add(" --- |");
      out_.add('\n');
    }
    ++row_;
    open_ = false;
  }
  // Ends the rows before `row` (empty ones included) and opens it.
  void to_row(uint32_t row) {
    if (open_ && row_ == row) return;
    if (open_) end_row();
    while (row_ < row) {
      open_row();
      end_row();
    }
    open_row();
  }

  Out& out_;
  uint32_t last_col_;
  uint32_t row_ = 0, col_ = 0;
  bool open_ = false;
};

}  // namespace

Result<void> write_sheet(Out& out, const std::string& name, const CellSource& cells) {
  Extent extent;
  KYV_TRY_VOID(cells([&](uint32_t row, uint32_t col, std::string_view text) {
    if (!text.empty() && row <= kMaxSheetRow && col <= kMaxSheetColumn) extent.note(row, col, text.size());
  }));
  out.add(fmt::format("## {}\n\n", name));
  if (!extent.any) return ok();
  // Each row is at least "|" plus " |" per column and a line break: a table
  // that cannot fit is refused before a byte of it is written.
  const uint64_t row_bytes = 2 + 2 * (static_cast<uint64_t>(extent.last_col) + 1);
  if ((static_cast<uint64_t>(extent.last_row) + 2) * row_bytes > kMaxTextBytes - out.text().size())
    throw ReaderFailure(kTooMuchText);
  TableWriter table(out, extent.last_col);
  if (extent.in_order) {
    KYV_TRY_VOID(cells([&](uint32_t row, uint32_t col, std::string_view text) {
      if (!text.empty() && row <= kMaxSheetRow && col <= kMaxSheetColumn) table.put(row, col, text);
    }));
  } else {
    // Cells out of reading order (rare writers, or a hostile file): kept
    // compactly and sorted, the later of two cells in one place winning.
    // What they take is bounded like the output.
    struct Entry {
      uint64_t key;
      uint32_t at, size;
    };
    std::vector<Entry> entries;
    std::string texts;
    std::size_t held = 0;
    KYV_TRY_VOID(cells([&](uint32_t row, uint32_t col, std::string_view text) {
      if (text.empty() || row > kMaxSheetRow || col > kMaxSheetColumn) return;
      held += sizeof(Entry) + text.size();
      if (held > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
      entries.push_back({key_of(row, col), static_cast<uint32_t>(texts.size()), static_cast<uint32_t>(text.size())});
      texts.append(text);
    }));
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
      const Entry& e = entries[i];
      table.put(static_cast<uint32_t>(e.key >> kColumnBits), static_cast<uint32_t>(e.key & ((1u << kColumnBits) - 1)),
                std::string_view(texts).substr(e.at, e.size));
    }
  }
  table.finish(extent.last_row);
  return ok();
}

void write_sheet(Out& out, const std::string& name, const Cells& cells) {
  (void)write_sheet(out, name, [&](const CellSink& sink) -> Result<void> {
    for (const auto& [row, columns] : cells)
      for (const auto& [col, text] : columns) sink(row, col, text);
    return ok();
  });
}

}  // namespace kyv::doc_convert::reader::package
