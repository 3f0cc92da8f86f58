// CSV (RFC 4180 quoting) as one GFM table; UTF-8, else GB18030.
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

}  // namespace

Result<Document> read_csv(std::string_view bytes) {
  std::string text;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (utf8::is_valid(bytes)) text.assign(bytes);
  else text = from_codepage(bytes, "GB18030");

  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, field_started = false;
  std::size_t total = 0;
  auto end_field = [&] {
    total += field.size();
    if (total > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
    row.push_back(csv_cell(field));
    field.clear();
    field_started = false;
  };
  auto end_record = [&] {
    end_field();
    bool blank = row.size() == 1 && row[0].empty();
    if (!blank) rows.push_back(std::move(row));
    row.clear();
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
    }
  }
  if (!field.empty() || !row.empty() || field_started) end_record();
  Out out;
  // Ragged rows are padded to the widest one by the table writer.
  write_table(out, rows);
  return Document{out.take(), {}};
}

}  // namespace kyv::doc_convert::reader
