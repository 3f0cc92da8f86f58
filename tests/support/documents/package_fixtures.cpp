#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/documents/document_fixtures.h"

namespace kyv::test {

namespace {

const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string rels(const std::vector<std::pair<std::string, std::string>>& targets, bool external_last = false) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (std::size_t i = 0; i < targets.size(); ++i) {
    out += "<Relationship Id=\"" + targets[i].first + "\" Type=\"t\" Target=\"" + targets[i].second + "\"";
    if (external_last && i + 1 == targets.size()) out += " TargetMode=\"External\"";
    out += "/>";
  }
  return out + "</Relationships>";
}

std::string content_types(const std::string& overrides) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="png" ContentType="image/png"/><Default Extension="jpeg" ContentType="image/jpeg"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)" +
         overrides + "</Types>";
}

void put(std::string& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void varint(std::string& b, uint32_t v) {
  do {
    unsigned char byte = v & 0x7F;
    v >>= 7;
    if (v) byte |= 0x80;
    b.push_back(static_cast<char>(byte));
  } while (v);
}

void record(std::string& b, uint32_t type, const std::string& data) {
  varint(b, type);
  varint(b, static_cast<uint32_t>(data.size()));
  b += data;
}

std::string wide(const std::string& ascii) {
  std::string out;
  put(out, static_cast<uint32_t>(ascii.size()), 4);
  for (char c : ascii) out.push_back(c), out.push_back('\0');
  return out;
}

}  // namespace

std::string tiny_png() { return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); }
std::string tiny_jpeg() { return std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10); }

std::string zip_file(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string path = (std::filesystem::temp_directory_path() / ("kyv-zip-fixture-" + std::to_string(::getpid()) + "-" +
                                                                 std::to_string(reinterpret_cast<uintptr_t>(&entries))))
                         .string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  std::vector<std::string> keep(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keep[i] = entries[i].second;
    zip_source_t* s = zip_source_buffer(z, keep[i].data(), keep[i].size(), 0);
    zip_int64_t idx = zip_file_add(z, entries[i].first.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (entries[i].first == "mimetype") zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  zip_close(z);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove(path);
  return ss.str();
}

std::string docx_file() {
  std::string w = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r=")" + std::string(kRelNs) +
                  R"(" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")";
  auto p = [](const std::string& style, const std::string& inner) {
    return "<w:p><w:pPr>" + style + "</w:pPr>" + inner + "</w:p>";
  };
  auto run = [](const std::string& t, const std::string& props = "") {
    return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + t + "</w:t></w:r>";
  };
  auto num = [](int id, int lvl) {
    return "<w:numPr><w:ilvl w:val=\"" + std::to_string(lvl) + "\"/><w:numId w:val=\"" + std::to_string(id) + "\"/></w:numPr>";
  };
  auto picture = [](const std::string& rid, const std::string& alt) {
    return "<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"p\" descr=\"" + alt +
           "\"/><a:graphic><a:graphicData><a:blip r:embed=\"" + rid + "\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
  };
  std::string body =
      p("<w:pStyle w:val=\"H1\"/>", run("Report")) + p("<w:pStyle w:val=\"Sub\"/>", run("Details")) +
      p("", run("Plain ") + run("bold", "<w:b/>") + run(" and ") + run("it", "<w:i/>") + run(" see ") +
                "<w:hyperlink r:id=\"rIdLink\">" + run("site") + "</w:hyperlink>") +
      p(num(1, 0), run("first")) + p(num(1, 0), run("second")) + p(num(2, 0), run("dot")) + p(num(2, 1), run("deeper")) +
      "<w:tbl><w:tr><w:tc>" + p("", run("A")) + "</w:tc><w:tc>" + p("", run("B|C")) + "</w:tc></w:tr><w:tr><w:tc>" +
      p("", run("1")) + p("", run("more")) + "</w:tc><w:tc>" + p("", run("2")) + "</w:tc></w:tr></w:tbl>" +
      p("", picture("rIdImg1", "chart") + picture("rIdImg2", "") + picture("rIdImg1", "")) +
      p("", "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
            "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + run("7") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>");
  std::string document = "<?xml version=\"1.0\"?><w:document " + w + "><w:body>" + body + "<w:sectPr/></w:body></w:document>";
  std::string styles = "<?xml version=\"1.0\"?><w:styles " + w +
                       "><w:style w:styleId=\"H1\"><w:name w:val=\"heading 1\"/></w:style>"
                       "<w:style w:styleId=\"Sub\"><w:name w:val=\"My Sub\"/><w:basedOn w:val=\"H2\"/></w:style>"
                       "<w:style w:styleId=\"H2\"><w:name w:val=\"Heading 2\"/></w:style></w:styles>";
  std::string numbering = "<?xml version=\"1.0\"?><w:numbering " + w +
                          "><w:abstractNum w:abstractNumId=\"10\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl></w:abstractNum>"
                          "<w:abstractNum w:abstractNumId=\"20\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl>"
                          "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
                          "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"10\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId w:val=\"20\"/></w:num></w:numbering>";
  return zip_file({{"[Content_Types].xml", content_types("")},
                   {"_rels/.rels", rels({{"rId1", "word/document.xml"}})},
                   {"word/document.xml", document},
                   {"word/styles.xml", styles},
                   {"word/numbering.xml", numbering},
                   {"word/_rels/document.xml.rels",
                    rels({{"rIdImg1", "media/image1.png"}, {"rIdImg2", "media/image2.jpeg"}, {"rIdLink", "https://x.test/"}}, true)},
                   {"word/media/image1.png", tiny_png()},
                   {"word/media/image2.jpeg", tiny_jpeg()}});
}

std::string pptx_file() {
  std::string ns = R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r=")" +
                   std::string(kRelNs) + "\"";
  auto slide = [&](const std::string& inner) { return "<?xml version=\"1.0\"?><p:sld " + ns + "><p:cSld><p:spTree>" + inner + "</p:spTree></p:cSld></p:sld>"; };
  std::string s1 = slide(
      "<p:sp><p:txBody><a:p><a:r><a:t>Title one</a:t></a:r></a:p><a:p><a:pPr><a:buChar char=\"•\"/></a:pPr><a:r><a:t>point</a:t></a:r></a:p></p:txBody></p:sp>"
      "<p:pic><p:nvPicPr><p:cNvPr id=\"2\" name=\"pic\" descr=\"logo\"/></p:nvPicPr><p:blipFill><a:blip r:embed=\"rIdImg\"/></p:blipFill></p:pic>");
  std::string s2 = slide(
      "<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>h</a:t></a:r></a:p></a:txBody></a:tc></a:tr>"
      "<a:tr><a:tc><a:txBody><a:p><a:r><a:t>v</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>");
  std::string pres = "<?xml version=\"1.0\"?><p:presentation " + ns +
                     "><p:sldIdLst><p:sldId id=\"257\" r:id=\"rId3\"/><p:sldId id=\"256\" r:id=\"rId2\"/></p:sldIdLst></p:presentation>";
  return zip_file({{"[Content_Types].xml", content_types("")},
                   {"ppt/presentation.xml", pres},
                   {"ppt/_rels/presentation.xml.rels", rels({{"rId2", "slides/slide2.xml"}, {"rId3", "slides/slide1.xml"}})},
                   {"ppt/slides/slide1.xml", s1},
                   {"ppt/slides/slide2.xml", s2},
                   {"ppt/slides/_rels/slide1.xml.rels", rels({{"rIdImg", "../media/image1.png"}})},
                   {"ppt/media/image1.png", tiny_png()}});
}

std::string xlsx_file() {
  std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r=")" + std::string(kRelNs) + "\"";
  std::string workbook = "<?xml version=\"1.0\"?><workbook " + ns +
                         "><sheets><sheet name=\"Sales\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Notes\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>";
  std::string sst = "<?xml version=\"1.0\"?><sst " + ns + "><si><t>Item</t></si><si><r><t>Ap</t></r><r><t>ple</t></r></si></sst>";
  std::string sheet1 = "<?xml version=\"1.0\"?><worksheet " + ns +
                       "><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>Qty</t></is></c></row>"
                       "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\"><v>3</v></c><c r=\"C2\"><f>B2*2</f><v>6</v></c></row>"
                       "<row r=\"4\"><c r=\"A4\" t=\"b\"><v>1</v></c></row></sheetData></worksheet>";
  std::string sheet2 = "<?xml version=\"1.0\"?><worksheet " + ns + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>note</v></c></row></sheetData></worksheet>";
  return zip_file({{"[Content_Types].xml", content_types("")},
                   {"xl/workbook.xml", workbook},
                   {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheets/sheet1.xml"}, {"rId2", "worksheets/sheet2.xml"}})},
                   {"xl/sharedStrings.xml", sst},
                   {"xl/worksheets/sheet1.xml", sheet1},
                   {"xl/worksheets/sheet2.xml", sheet2}});
}

std::string xlsb_file() {
  std::string workbook;
  auto bundle = [](const std::string& rid, const std::string& name) {
    std::string d;
    put(d, 0, 4), put(d, 1, 4);
    return d + wide(rid) + wide(name);
  };
  record(workbook, 156, bundle("rId1", "Sales"));
  record(workbook, 156, bundle("rId2", "Notes"));
  std::string sst;
  record(sst, 19, std::string(1, '\0') + wide("Item"));
  record(sst, 19, std::string(1, '\0') + wide("Apple"));
  auto cell = [](uint32_t col, const std::string& value) {
    std::string d;
    put(d, col, 4), put(d, 0, 4);
    return d + value;
  };
  auto row = [](uint32_t r) {
    std::string d;
    put(d, r, 4);
    d += std::string(8, '\0');
    return d;
  };
  std::string s1;
  record(s1, 0, row(0));
  std::string isst0, isst1;
  put(isst0, 0, 4), put(isst1, 1, 4);
  record(s1, 7, cell(0, isst0));
  record(s1, 6, cell(1, wide("Qty")));
  record(s1, 0, row(1));
  record(s1, 7, cell(0, isst1));
  std::string rk;
  put(rk, (3u << 2) | 0x2, 4);
  record(s1, 2, cell(1, rk));
  double six = 6.5;
  std::string num(8, '\0');
  std::memcpy(num.data(), &six, 8);
  record(s1, 9, cell(2, num + std::string(2, '\0')));
  std::string s2;
  record(s2, 0, row(0));
  record(s2, 4, cell(0, std::string(1, '\1')));
  return zip_file({{"[Content_Types].xml", content_types("")},
                   {"xl/workbook.bin", workbook},
                   {"xl/_rels/workbook.bin.rels", rels({{"rId1", "worksheets/sheet1.bin"}, {"rId2", "worksheets/sheet2.bin"}})},
                   {"xl/sharedStrings.bin", sst},
                   {"xl/worksheets/sheet1.bin", s1},
                   {"xl/worksheets/sheet2.bin", s2}});
}

std::string xlsx_with_sheet(const std::string& sheet_data) {
  std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r=")" + std::string(kRelNs) + "\"";
  return zip_file({{"[Content_Types].xml", content_types("")},
                   {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook " + ns +
                                           "><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
                   {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheets/sheet1.xml"}})},
                   {"xl/worksheets/sheet1.xml",
                    "<?xml version=\"1.0\"?><worksheet " + ns + "><sheetData>" + sheet_data + "</sheetData></worksheet>"}});
}

std::string xlsb_cell(uint32_t row, uint32_t col, const std::string& ascii) {
  std::string header, cell, out;
  put(header, row, 4);
  header += std::string(8, '\0');
  put(cell, col, 4), put(cell, 0, 4);
  record(out, 0, header);
  record(out, 6, cell + wide(ascii));
  return out;
}

std::string xlsb_with_sheet(const std::string& sheet_records) {
  std::string workbook, bundle;
  put(bundle, 0, 4), put(bundle, 1, 4);
  record(workbook, 156, bundle + wide("rId1") + wide("S"));
  return zip_file({{"[Content_Types].xml", content_types("")},
                   {"xl/workbook.bin", workbook},
                   {"xl/_rels/workbook.bin.rels", rels({{"rId1", "worksheets/sheet1.bin"}})},
                   {"xl/worksheets/sheet1.bin", sheet_records}});
}

namespace {

std::string odf(const std::string& mimetype, const std::string& body, bool with_picture) {
  std::string content =
      R"(<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
      R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" )"
      R"(xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"><office:body>)" +
      body + "</office:body></office:document-content>";
  std::vector<std::pair<std::string, std::string>> entries = {{"mimetype", mimetype}, {"content.xml", content}};
  if (with_picture) entries.emplace_back("Pictures/p1.png", tiny_png());
  entries.emplace_back("META-INF/manifest.xml",
                       R"(<?xml version="1.0"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
                       R"(<manifest:file-entry manifest:full-path="Pictures/p1.png" manifest:media-type="image/png"/></manifest:manifest>)");
  return zip_file(entries);
}

}  // namespace

std::string odt_file() {
  return odf("application/vnd.oasis.opendocument.text",
             "<office:text><text:h text:outline-level=\"1\">Top</text:h><text:h text:outline-level=\"2\">Sub</text:h>"
             "<text:p>Para<text:s text:c=\"2\"/>x <text:a xlink:href=\"https://x.test\">link</text:a></text:p>"
             "<text:list><text:list-item><text:p>one</text:p><text:list><text:list-item><text:p>inner</text:p></text:list-item></text:list></text:list-item></text:list>"
             "<table:table><table:table-row><table:table-cell><text:p>a</text:p></table:table-cell><table:table-cell><text:p>b</text:p></table:table-cell></table:table-row>"
             "<table:table-row><table:table-cell><text:p>1</text:p></table:table-cell><table:table-cell><text:p>2</text:p></table:table-cell></table:table-row></table:table>"
             "<text:p><draw:frame><draw:image xlink:href=\"Pictures/p1.png\"/></draw:frame></text:p></office:text>",
             true);
}

std::string ods_file() {
  return odf("application/vnd.oasis.opendocument.spreadsheet",
             "<office:spreadsheet><table:table table:name=\"S1\">"
             "<table:table-row><table:table-cell><text:p>k</text:p></table:table-cell><table:table-cell><text:p>v</text:p></table:table-cell>"
             "<table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row>"
             "<table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row>"
             "</table:table><table:table table:name=\"S2\"><table:table-row><table:table-cell><text:p>only</text:p></table:table-cell></table:table-row></table:table>"
             "</office:spreadsheet>",
             false);
}

std::string odp_file() {
  return odf("application/vnd.oasis.opendocument.presentation",
             "<office:presentation><draw:page><draw:frame><draw:text-box><text:p>First slide</text:p></draw:text-box></draw:frame></draw:page>"
             "<draw:page><draw:frame><draw:text-box><text:p>Second</text:p></draw:text-box></draw:frame>"
             "<draw:frame><draw:image xlink:href=\"Pictures/p1.png\"/></draw:frame></draw:page></office:presentation>",
             true);
}

std::string epub_file() {
  std::string container =
      R"(<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";
  std::string opf =
      R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf"><manifest>)"
      R"(<item id="c2" href="text/ch2.xhtml" media-type="application/xhtml+xml"/><item id="c1" href="text/ch1.xhtml" media-type="application/xhtml+xml"/>)"
      R"(<item id="img" href="images/cover.png" media-type="image/png"/></manifest><spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>)";
  std::string ch1 = R"(<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><body><h1>Chapter One</h1><p>Text <img src="../images/cover.png" alt="Cover"/></p></body></html>)";
  std::string ch2 = "<html><body><h1>Chapter Two<p>not well formed</body>";
  return zip_file({{"mimetype", "application/epub+zip"},
                   {"META-INF/container.xml", container},
                   {"OEBPS/content.opf", opf},
                   {"OEBPS/text/ch1.xhtml", ch1},
                   {"OEBPS/text/ch2.xhtml", ch2},
                   {"OEBPS/images/cover.png", tiny_png()}});
}

}  // namespace kyv::test
