#include "support/documents/document_fixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Buffer.hh>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace kyv::test {

namespace {

void put16(std::string& b, std::size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2, '\0');
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void add16(std::string& b, uint16_t v) { put16(b, b.size(), v); }
void add32(std::string& b, uint32_t v) { put32(b, b.size(), v); }

std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int len;
    if (c < 0x80) cp = c, len = 1;
    else if (c < 0xE0) cp = c & 0x1F, len = 2;
    else if (c < 0xF0) cp = c & 0x0F, len = 3;
    else cp = c & 0x07, len = 4;
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16le_bytes(const std::string& s) {
  std::string out;
  for (char16_t u : utf16(s)) add16(out, u);
  return out;
}

// Latin-1 subset of UTF-8 to single bytes (enough for CP1252 fixtures).
std::string latin1(const std::string& s) {
  std::string out;
  for (char16_t u : utf16(s)) out.push_back(static_cast<char>(u & 0xFF));
  return out;
}

void record(std::string& b, uint16_t type, const std::string& body) {
  add16(b, type);
  add16(b, static_cast<uint16_t>(body.size()));
  b += body;
}

void ppt_record(std::string& b, uint16_t ver_inst, uint16_t type, const std::string& body) {
  add16(b, ver_inst);
  add16(b, type);
  add32(b, static_cast<uint32_t>(body.size()));
  b += body;
}

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string ole2_file(const std::vector<std::pair<std::string, std::string>>& streams) {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
  GsfOutput* mem = gsf_output_memory_new();
  GsfOutfile* ole = gsf_outfile_msole_new(mem);
  for (const auto& [name, bytes] : streams) {
    GsfOutput* child = gsf_outfile_new_child(ole, name.c_str(), FALSE);
    gsf_output_write(child, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
    gsf_output_close(child);
    g_object_unref(child);
  }
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem));
  std::string out(reinterpret_cast<const char*>(data), static_cast<std::size_t>(gsf_output_size(mem)));
  g_object_unref(mem);
  return out;
}

std::string doc_file(const std::string& unicode_text, const std::string& cp1252_text) {
  std::string u16 = utf16le_bytes(unicode_text);
  std::string b8 = latin1(cp1252_text);
  uint32_t n16 = static_cast<uint32_t>(u16.size() / 2), n8 = static_cast<uint32_t>(b8.size());
  std::string wd(0x800, '\0');
  put16(wd, 0, 0xA5EC);
  put16(wd, 2, 0x00C1);
  put16(wd, 0x0A, 0x0200);  // the table stream is 1Table
  put32(wd, 0x4C, n16 + n8);
  uint32_t fc16 = 0x800;
  wd += u16;
  uint32_t fc8 = static_cast<uint32_t>(wd.size());
  wd += b8;
  // Piece table: one UTF-16 piece, then one compressed piece.
  std::string plc;
  add32(plc, 0);
  add32(plc, n16);
  add32(plc, n16 + n8);
  add16(plc, 0), add32(plc, fc16), add16(plc, 0);
  add16(plc, 0), add32(plc, (fc8 * 2) | 0x40000000u), add16(plc, 0);
  std::string clx;
  clx.push_back('\x02');
  add32(clx, static_cast<uint32_t>(plc.size()));
  clx += plc;
  put32(wd, 0x1A2, 0);
  put32(wd, 0x1A6, static_cast<uint32_t>(clx.size()));
  return ole2_file({{"WordDocument", wd}, {"1Table", clx}});
}

std::string xls_file(const std::vector<Sheet>& sheets) {
  auto bof = [](uint16_t dt) {
    std::string b;
    add16(b, 0x0600), add16(b, dt), add16(b, 0x0DBB), add16(b, 0x07CC), add32(b, 0), add32(b, 0x0206);
    return b;
  };
  std::vector<std::string> strings;
  auto sst_index = [&](const std::string& s) {
    for (std::size_t i = 0; i < strings.size(); ++i)
      if (strings[i] == s) return static_cast<uint32_t>(i);
    strings.push_back(s);
    return static_cast<uint32_t>(strings.size() - 1);
  };
  std::vector<std::string> sheet_streams;
  for (const auto& [name, rows] : sheets) {
    std::string s;
    record(s, 0x0809, bof(0x0010));
    std::string dim;
    std::size_t cols = 0;
    for (const auto& r : rows) cols = std::max(cols, r.size());
    add32(dim, 0), add32(dim, static_cast<uint32_t>(rows.size())), add16(dim, 0), add16(dim, static_cast<uint16_t>(cols)),
        add16(dim, 0);
    record(s, 0x0200, dim);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const std::string& v = rows[r][c];
        if (v.empty()) continue;
        std::string cell;
        add16(cell, static_cast<uint16_t>(r)), add16(cell, static_cast<uint16_t>(c)), add16(cell, 15);
        char* end = nullptr;
        double d = std::strtod(v.c_str(), &end);
        if (end && *end == '\0') {
          char raw[8];
          std::memcpy(raw, &d, 8);
          cell.append(raw, 8);
          record(s, 0x0203, cell);
        } else {
          add32(cell, sst_index(v));
          record(s, 0x00FD, cell);
        }
      }
    }
    record(s, 0x000A, "");
    sheet_streams.push_back(std::move(s));
  }
  auto globals = [&](const std::vector<uint32_t>& offsets) {
    std::string g;
    record(g, 0x0809, bof(0x0005));
    std::string cp;
    add16(cp, 0x04B0);
    record(g, 0x0042, cp);
    for (int i = 0; i < 16; ++i) {  // XF records: 15 style XFs and one cell XF
      std::string xf(20, '\0');
      put16(xf, 4, i < 15 ? 0xFFF5 : 0x0001);
      record(g, 0x00E0, xf);
    }
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      std::string bs;
      add32(bs, offsets.empty() ? 0 : offsets[i]);
      bs.push_back('\0'), bs.push_back('\0');
      std::string nm = latin1(sheets[i].first);
      bs.push_back(static_cast<char>(nm.size()));
      bs.push_back('\0');
      bs += nm;
      record(g, 0x0085, bs);
    }
    std::string sst;
    add32(sst, static_cast<uint32_t>(strings.size())), add32(sst, static_cast<uint32_t>(strings.size()));
    for (const auto& str : strings) {
      std::u16string u = utf16(str);
      add16(sst, static_cast<uint16_t>(u.size()));
      sst.push_back('\x01');
      for (char16_t ch : u) add16(sst, ch);
    }
    record(g, 0x00FC, sst);
    record(g, 0x000A, "");
    return g;
  };
  std::string first = globals({});
  std::vector<uint32_t> offsets;
  uint32_t at = static_cast<uint32_t>(first.size());
  for (const auto& s : sheet_streams) {
    offsets.push_back(at);
    at += static_cast<uint32_t>(s.size());
  }
  std::string book = globals(offsets);
  for (const auto& s : sheet_streams) book += s;
  // Streams under 4096 bytes live in the mini stream; pad so freexl and
  // every reader see an ordinary stream.
  if (book.size() < 4096) book.resize(4096, '\0');
  return ole2_file({{"Workbook", book}});
}

std::string ppt_file(const std::vector<std::string>& slides) {
  std::string list;
  for (std::size_t i = 0; i < slides.size(); ++i) {
    std::string persist;
    add32(persist, static_cast<uint32_t>(i + 1)), add32(persist, 0), add32(persist, 1), add32(persist, 256 + i),
        add32(persist, 0);
    ppt_record(list, 0x0000, 0x03F3, persist);
    std::string header;
    add32(header, 1);
    ppt_record(list, 0x0000, 0x0F9F, header);
    std::string text = slides[i];
    for (char& c : text)
      if (c == '\n') c = '\r';
    ppt_record(list, 0x0000, 0x0FA0, utf16le_bytes(text));
  }
  std::string slwt;
  ppt_record(slwt, 0x000F, 0x0FF0, list);
  std::string doc;
  ppt_record(doc, 0x000F, 0x03E8, slwt);
  if (doc.size() < 4096) {
    std::string pad(4096 - doc.size() - 8, '\0');
    ppt_record(doc, 0x0000, 0x0FAA, pad);  // an unknown atom readers skip
  }
  return ole2_file({{"PowerPoint Document", doc}, {"Current User", std::string(64, '\0')}});
}

std::string pdf_with_text(const std::vector<std::vector<std::string>>& pages) {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &out, 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 14);
  for (const auto& lines : pages) {
    double y = 72;
    for (const auto& line : lines) {
      cairo_move_to(cr, 72, y);
      cairo_show_text(cr, line.c_str());
      y += 24;
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

std::string pdf_with_text_images(const std::vector<std::string>& pages) {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &out, 595, 842);
  cairo_t* cr = cairo_create(surface);
  for (const auto& text : pages) {
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1190, 300);
    cairo_t* ic = cairo_create(img);
    cairo_set_source_rgb(ic, 1, 1, 1);
    cairo_paint(ic);
    cairo_set_source_rgb(ic, 0, 0, 0);
    cairo_select_font_face(ic, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(ic, 72);
    cairo_move_to(ic, 60, 180);
    cairo_show_text(ic, text.c_str());
    cairo_destroy(ic);
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, 0.5, 0.5);
    cairo_set_source_surface(cr, img, 0, 200);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(img);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

std::string blank_pdf(int count) {
  if (count == 0) {
    QPDF q;
    q.emptyPDF();
    QPDFObjectHandle pages = QPDFObjectHandle::parse("<< /Type /Pages /Kids [] /Count 0 >>");
    q.getRoot().replaceKey("/Pages", q.makeIndirectObject(pages));
    QPDFWriter w(q);
    w.setOutputMemory();
    w.write();
    auto buffer = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  }
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &out, 200, 10);  // thin pages render fast
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < count; ++i) cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

std::string encrypt_pdf(const std::string& pdf, const std::string& user_password) {
  QPDF q;
  q.processMemoryFile("fixture.pdf", pdf.data(), pdf.size());
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setR6EncryptionParameters(user_password.c_str(), "owner-secret", true, true, true, true, true, true,
                              qpdf_r3p_full, true);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace kyv::test
