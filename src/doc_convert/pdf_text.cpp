// PDF text layer on poppler: each page's text in physical layout.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <mutex>

#include "doc_convert/reader.h"

namespace kyv::doc_convert::reader {

namespace {

void silent(const std::string&, void*) {}

void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(silent, nullptr); });
}

}  // namespace

Result<Document> read_pdf(std::string_view bytes) {
  silence_poppler();
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX))));
  if (!doc) return fail("PDF cannot be opened (damaged or not a PDF)");
  if (doc->is_locked()) return fail("PDF is password-protected");
  Out out;
  int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto utf8 = page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
    if (i > 0) out.add("\n\n");
    out.add(std::string_view(utf8.data(), utf8.size()));
  }
  return Document{out.take(), {}};
}

}  // namespace kyv::doc_convert::reader
