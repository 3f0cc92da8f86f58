// Writers of small document files for conversion tests: OLE2 containers
// (Word, Excel and PowerPoint 97 files), PDFs with a text layer, and
// password-protected PDFs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kyv::test {

// An OLE2 compound document holding the given (name, bytes) streams.
std::string ole2_file(const std::vector<std::pair<std::string, std::string>>& streams);

// A Word 97 file whose main text is `unicode_text` (stored as UTF-16) followed
// by `cp1252_text` (stored as 8-bit CP1252). Control characters are Word's own:
// "\r" paragraph, "\x07" cell end, "\x13"/"\x14"/"\x15" field begin/result/end.
std::string doc_file(const std::string& unicode_text, const std::string& cp1252_text = "");

// An Excel 97 workbook; each sheet is (name, rows), a cell is text, or a
// number when it parses as one.
using Sheet = std::pair<std::string, std::vector<std::vector<std::string>>>;
std::string xls_file(const std::vector<Sheet>& sheets);

// A PowerPoint 97 file with one text block per slide.
std::string ppt_file(const std::vector<std::string>& slides);

// A PDF with one page per text, each line drawn as text (a real text layer).
std::string pdf_with_text(const std::vector<std::vector<std::string>>& pages);

// A PDF whose pages are pictures of the given texts (no text layer), drawn
// in DejaVu Sans.
std::string pdf_with_text_images(const std::vector<std::string>& pages);
// A PDF of `count` blank pages (0 gives a document without pages).
std::string blank_pdf(int count);

// The PDF encrypted with a user password.
std::string encrypt_pdf(const std::string& pdf, const std::string& user_password);

// A zip archive of (name, bytes) entries, deflated.
std::string zip_file(const std::vector<std::pair<std::string, std::string>>& entries);

// Small packages of each zip-based format, with two pictures where the
// format has them (docx: heading levels, lists, a table, a link).
std::string docx_file();
std::string pptx_file();
std::string xlsx_file();
std::string xlsb_file();
// One-sheet workbooks ("S") with the sheet's cells as given: the inside of
// <sheetData>, or the sheet part's records (see xlsb_cell).
std::string xlsx_with_sheet(const std::string& sheet_data);
std::string xlsb_with_sheet(const std::string& sheet_records);
// xlsb records of a row header and one string cell.
std::string xlsb_cell(uint32_t row, uint32_t col, const std::string& ascii);
std::string odt_file();
std::string ods_file();
std::string odp_file();
std::string epub_file();
// The bytes of the small pictures those packages hold.
std::string tiny_png();
std::string tiny_jpeg();

}  // namespace kyv::test
