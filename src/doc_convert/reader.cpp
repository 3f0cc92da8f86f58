// Format recognition and dispatch of the office-document reader, and the
// helpers its format readers share.
#include "doc_convert/reader.h"

#include <fmt/format.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "core/utf8.h"

namespace kyv::doc_convert::reader {

namespace {

constexpr std::string_view kOleSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::string_view kZipSignature("PK\x03\x04", 4);

struct NamedFormat {
  std::string_view ext;
  Format format;
};
constexpr NamedFormat kExtensionFormats[] = {
    {"doc", Format::Doc},    {"docx", Format::Docx},  {"docm", Format::Docx},  {"odt", Format::Odt},
    {"pdf", Format::Pdf},    {"ppt", Format::Ppt},    {"pps", Format::Ppt},    {"pot", Format::Ppt},
    {"pptx", Format::Pptx},  {"pptm", Format::Pptx},  {"ppsx", Format::Pptx},  {"ppsm", Format::Pptx},
    {"rtf", Format::Rtf},    {"epub", Format::Epub},  {"xls", Format::Excel},  {"xlsx", Format::Excel},
    {"xlsm", Format::Excel}, {"xlsb", Format::Excel}, {"ods", Format::Ods},    {"odp", Format::Odp},
    {"csv", Format::Csv},
};

}  // namespace

std::string_view format_name(Format format) {
  switch (format) {
    case Format::Doc: return "Doc";
    case Format::Docx: return "Docx";
    case Format::Odt: return "Odt";
    case Format::Pdf: return "Pdf";
    case Format::Ppt: return "Ppt";
    case Format::Pptx: return "Pptx";
    case Format::Rtf: return "Rtf";
    case Format::Epub: return "Epub";
    case Format::Excel: return "Excel";
    case Format::Ods: return "Ods";
    case Format::Odp: return "Odp";
    case Format::Csv: return "Csv";
  }
  return "Unknown";
}

std::optional<Format> format_of_extension(std::string_view ext) {
  for (const auto& e : kExtensionFormats)
    if (e.ext == ext) return e.format;
  return std::nullopt;
}

std::optional<Format> recognize(std::string_view bytes) {
  if (bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos) return Format::Pdf;
  if (bytes.starts_with("{\\rtf")) return Format::Rtf;
  if (bytes.starts_with(kOleSignature)) return recognize_ole(bytes);
  if (bytes.starts_with(kZipSignature)) return recognize_zip(bytes);
  return std::nullopt;
}

Result<Document> read(std::string_view bytes, Format hint) {
  try {
    // The container decides the reader: a legacy file named .docx is still
    // read as what it is.
    if (bytes.starts_with(kOleSignature)) return read_ole(bytes, hint);
    switch (hint) {
      case Format::Pdf: return read_pdf(bytes);
      case Format::Rtf: return read_rtf(bytes);
      case Format::Csv: return read_csv(bytes);
      case Format::Doc:
      case Format::Ppt: return read_ole(bytes, hint);
      case Format::Excel:
        if (bytes.starts_with(kZipSignature)) return read_zip_format(bytes, hint);
        return read_ole(bytes, hint);
      case Format::Docx:
      case Format::Pptx:
      case Format::Odt:
      case Format::Ods:
      case Format::Odp:
      case Format::Epub: return read_zip_format(bytes, hint);
    }
    return fail("unknown format");
  } catch (const ReaderFailure& e) {
    return fail(e.what());
  } catch (const std::bad_alloc&) {
    return fail("out of memory while reading the document");
  }
}

Result<std::string> convert(std::string_view bytes, Format hint) {
  KYV_TRY(auto doc, read(bytes, hint));
  return std::move(doc.markdown);
}

Result<Document> parse(std::string_view bytes, Format hint) { return read(bytes, hint); }

std::string table_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    if (c == '|') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

void write_table(Out& out, const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.size());
  if (width == 0) return;
  auto write_row = [&](const std::vector<std::string>& row) {
    out.add('|');
    for (std::size_t i = 0; i < width; ++i) {
      if (i < row.size() && !row[i].empty()) {
        out.add(' ');
        out.add(row[i]);
      }
      out.add(" |");
    }
    out.add('\n');
  };
  write_row(rows[0]);
  out.add('|');
  for (std::size_t i = 0; i < width; ++i) out.add(" --- |");
  out.add('\n');
  for (std::size_t r = 1; r < rows.size(); ++r) write_row(rows[r]);
  out.add('\n');
}

std::string number_text(double v) { return fmt::format("{}", v); }

std::string rk_text(uint32_t rk) {
  double v;
  if (rk & 0x2) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&v, &bits, 8);
  }
  if (rk & 0x1) v /= 100;
  return number_text(v);
}

std::string from_codepage(std::string_view bytes, const char* charset) {
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8::from_lossy(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof(buffer);
    std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // An undecodable or truncated byte: one replacement character, go on.
      utf8::append(out, utf8::kReplacementChar);
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

std::string from_utf16le(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t n = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < n; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char16_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        utf8::append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    utf8::append(out, (u >= 0xD800 && u <= 0xDFFF) ? utf8::kReplacementChar : static_cast<char32_t>(u));
  }
  return out;
}

}  // namespace kyv::doc_convert::reader
