// Damaged documents: every mutant of every fixture ends in an outcome or an
// error text, never in a crash or a hang.
#include <gtest/gtest.h>

#include <random>

#include "doc_convert/doc_convert.h"
#include "support/documents/document_fixtures.h"

namespace kyv::doc_convert {
namespace {

std::vector<std::pair<std::string, std::string>> fixtures() {
  std::string png("\x89PNG\r\n\x1a\n0000", 12);
  return {
      {"page.html", "<html><body><h1>T</h1><ul><li>a<ol><li>b</li></ol></li></ul><table><tr><td>x</td></tr></table>"
                    "<pre>p</pre><a href='u'>l</a><img src='i.png'></body></html>"},
      {"report.pdf", test::pdf_with_text({{"one", "two"}, {"three"}})},
      {"note.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 A;}}\\u20013?\\'e9\\par\\trowd a\\cell b\\cell\\row"
                   "{\\pict\\pngblip 89504e470d0a1a0a}}"},
      {"data.csv", "a,\"b,c\"\n\"x\ny\",2\n"},
      {"letter.doc", test::doc_file("Hello\r\x13 F \x14r\x15\rA\x07" "B\x07\x07", "end\r")},
      {"book.xls", test::xls_file({{"S", {{"a", "1"}, {"b", "2"}}}})},
      {"deck.ppt", test::ppt_file({"one", "two"})},
      {"report.docx", test::docx_file()},
      {"deck.pptx", test::pptx_file()},
      {"book.xlsx", test::xlsx_file()},
      {"book.xlsb", test::xlsb_file()},
      {"text.odt", test::odt_file()},
      {"sheet.ods", test::ods_file()},
      {"book.epub", test::epub_file()},
  };
}

std::string mutate(const std::string& in, std::mt19937& rng) {
  std::string out = in;
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<std::size_t> pos(0, in.empty() ? 0 : in.size() - 1);
  switch (kind(rng)) {
    case 0:  // bit flips
      for (int i = 0; i < 4; ++i) out[pos(rng)] ^= static_cast<char>(1 << (rng() % 8));
      break;
    case 1:  // truncation
      out.resize(pos(rng));
      break;
    case 2: {  // a corrupted length or offset: four bytes of 0xFF or a large value
      std::size_t at = pos(rng);
      uint32_t v = (rng() % 2) ? 0xFFFFFFFFu : 0x7FFFFFF0u;
      for (int i = 0; i < 4 && at + i < out.size(); ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
      break;
    }
    default:  // a run of random bytes
      for (int i = 0; i < 32 && !out.empty(); ++i) out[pos(rng)] = static_cast<char>(rng());
  }
  return out;
}

TEST(Mutation, EveryMutantEndsInAnOutcomeOrAText) {
  std::mt19937 rng(20261217);
  for (const auto& [name, bytes] : fixtures()) {
    for (int i = 0; i < 300; ++i) {
      std::string mutant = mutate(bytes, rng);
      auto r = convert_bytes(name, mutant);
      if (!r) {
        EXPECT_FALSE(r.error().empty()) << name;
      }
    }
  }
}

}  // namespace
}  // namespace kyv::doc_convert
