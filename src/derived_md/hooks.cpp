// The library store reaches derived Markdown through its hook slots.
#include "derived_md/derived_md.h"
#include "derived_md/pdf_engine.h"
#include "doc_store/hooks.h"

namespace kyv::derived_md {

namespace {

doc_store::EnsureDerivedResult for_store(EnsureDerivedResult r) {
  return doc_store::EnsureDerivedResult{std::move(r.derived_md_path), std::move(r.converter_kind), std::move(r.note)};
}

}  // namespace

void install_doc_store_hooks() {
  install_pdf_engines();
  doc_store::update_hooks([](doc_store::Hooks& h) {
    h.rel_uses_derived_pipeline = [](std::string_view rel) { return rel_uses_derived_pipeline(rel); };
    h.ensure_derived_markdown_body = [](const fs::path& root, const std::string& rel) -> Result<std::string> {
      // A converter that throws fails this read with its text (its key stays poisoned).
      try {
        KYV_TRY(auto pair, ensure_derived_markdown_body(root, rel));
        return std::move(pair.second);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    };
    h.ensure_derived_for_preview = [](const fs::path& root,
                                      const std::string& rel) -> Result<doc_store::DerivedPreviewSource> {
      KYV_TRY(auto pair, ensure_derived_markdown_body(root, rel));
      return doc_store::DerivedPreviewSource{for_store(std::move(pair.first)), std::move(pair.second)};
    };
    h.force_rederive = [](const fs::path& root, const std::string& rel,
                          const std::optional<std::string>& converter) -> Result<doc_store::EnsureDerivedResult> {
      KYV_TRY(auto r, force_rederive(root, rel, converter));
      return for_store(std::move(r));
    };
    h.invalidate_derived = [](const fs::path& root, const std::string& rel) { invalidate(root, rel); };
    h.purge_derived_orphans = [](const fs::path& root) { purge_orphans(root); };
    h.derived_mtime_ms = [](const fs::path& root, const std::string& rel) { return derived_mtime_ms(root, rel); };
    h.derived_converter_cache_tag = [](const fs::path& root, const std::string& rel) {
      return derived_converter_cache_tag(root, rel);
    };
    h.converter_kind_label = [](const std::string& kind) { return converter_kind_label(kind); };
    h.list_derived_converter_options = [](const std::string& rel) {
      return converter_options_json(list_derived_converter_options(rel));
    };
  });
}

}  // namespace kyv::derived_md
