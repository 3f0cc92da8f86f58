// CSV (RFC 4180 quoting) as one GFM table; UTF-8, else GB18030.
#include <algorithm>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "doc_convert/reader.h"

namespace kyv::doc_convert::reader {

namespace {

std::string csv_cell(const std::string& field) {
  std::string one_line;
  one_line.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c == '\r') {
      if (i + 1 < field.size() && field[i + 1] == '\n') ++i;
      one_line += "<br>";
    } else if (c == '\n') {
      one_line += "<br>";
    } else if (c == '|') {
      one_line += "\\|";
    } else {
      one_line.push_back(c);
    }
  }
  return std::string(utf8::trim(one_line));
}

// Splits the text into fields and records (RFC 4180 quoting), calling
// `field` with each field's raw text and `record` after each record.
template <typename Field, typename Record>
void split_csv(const std::string& text, Field&& field_done, Record&& record_done) {
  std::string field;
  bool quoted = false, field_started = false, record_open = false;
  auto end_field = [&] {
    field_done(field);
    field.clear();
    field_started = false;
    record_open = true;
  };
  auto end_record = [&] {
    end_field();
    record_done();
    record_open = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field.push_back(c);
      }
      if (field.size() > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
      continue;
    }
    if (c == '"' && !field_started) {
      quoted = true;
      field_started = true;
    } else if (c == ',') {
      end_field();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_record();
    } else {
      field.push_back(c);
      field_started = true;
      if (field.size() > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
    }
  }
  if (!field.empty() || record_open || field_started) end_record();
}

}  // namespace

// One table, the first record its header, every row padded to the widest
// record; a record of one empty field is no row. Two passes over the text:
// the first learns the width, the second writes each row as it is read, so
// memory holds the text and the output, never the table's cells.
Result<Document> read_csv(std::string_view bytes) {
  std::string text;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (utf8::is_valid(bytes)) text.assign(bytes);
  else text = from_codepage(bytes, "GB18030");

  // First pass: the widest record and the number of rows.
  std::size_t width = 0, rows = 0, fields = 0;
  bool first_empty = false;
  split_csv(
      text,
      [&](const std::string& field) {
        if (fields++ == 0) first_empty = csv_cell(field).empty();
      },
      [&] {
        if (fields != 1 || !first_empty) {
          width = std::max(width, fields);
          ++rows;
        }
        fields = 0;
      });
  Out out;
  if (rows == 0) return Document{out.take(), {}};
  // Every row is at least "|", " |" per column and a line break.
  if ((static_cast<uint64_t>(rows) + 1) * (2 + 2 * static_cast<uint64_t>(width)) > kMaxTextBytes)
    throw ReaderFailure(kTooMuchText);

  // Second pass: the first field of a record waits until the record shows
  // it is more than one empty field.
  std::string held;
  std::size_t written = 0;
  auto put = [&](const std::string& c) {
    if (!c.empty()) {
      out.add(' ');
      out.add(c);
    }
    out.add(" |");
  };
  split_csv(
      text,
      [&](const std::string& field) {
        if (fields == 0) {
          held = csv_cell(field);
        } else {
          if (fields == 1) {
            out.add('|');
            put(held);
          }
          put(csv_cell(field));
        }
        ++fields;
      },
      [&] {
        const bool blank = fields == 1 && held.empty();
        if (!blank) {
          if (fields == 1) {
            out.add('|');
            put(held);
          }
          for (std::size_t i = fields; i < width; ++i) out.add(" |");
          out.add('\n');
          if (written++ == 0) {
            out.add('|');
            for (std::size_t i = 0; i < width; ++i) out.add(" --- |");
            out.add('\n');
          }
        }
        fields = 0;
      });
  out.add('\n');
  return Document{out.take(), {}};
}

}  // namespace kyv::doc_convert::reader
