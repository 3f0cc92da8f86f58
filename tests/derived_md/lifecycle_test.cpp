#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/json.h"
#include "derived_md/derived_md.h"
#include "derived_md/engines.h"
#include "support/documents/document_fixtures.h"
#include "support/temp_env.h"

namespace kyv::derived_md {
namespace {

using testing::read_file;
using testing::TempEnv;
using testing::write_file;

// Engines whose page recognition counts its runs and answers fixed text.
struct CountingEngines {
  std::atomic<int> runs{0};
  std::function<void()> during;
  CountingEngines() {
    PdfEngines e;
    e.pdfium_singleton = [] { return Result<void>(); };
    e.pdf_ocr_to_markdown = [this](const fs::path&, PdfOcrMode) -> Result<PdfOcrOutcome> {
      ++runs;
      if (during) during();
      return PdfOcrOutcome{"# PDF OCR 预览\n\nrecognised", "pdfium+tesseract+5.3.0"};
    };
    set_pdf_engines(e);
  }
  ~CountingEngines() { set_pdf_engines({}); }
};

Json sidecar_of(const fs::path& root, const std::string& rel) {
  fs::path s = derived_md_file_path(root, rel);
  s += ".meta.json";
  return Json::parse(read_file(s));
}

TEST(EnsureDerived, ReusesFreshAndRederivesStale) {
  TempEnv env;
  fs::path root = env.root();
  write_file(root / "docs/page.html", "<h1>Hi</h1><img src=\"img/a.png\">");
  auto first = ensure_derived(root, "docs/page.html");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->converter_kind, "html_h2m");
  EXPECT_EQ(first->note, "html_h2m 已转换（html）。");
  EXPECT_EQ(read_file(first->derived_md_path), "# Hi\n\n![](docs/img/a.png)");
  Json meta = sidecar_of(root, "docs/page.html");
  EXPECT_EQ(meta["converter_version"], "html");
  EXPECT_EQ(meta["derive_env_fingerprint"], current_derive_env_fingerprint());
  uint64_t generated = meta["generated_at_ms"];

  ASSERT_TRUE(ensure_derived(root, "docs/page.html"));
  EXPECT_EQ(sidecar_of(root, "docs/page.html")["generated_at_ms"], generated);

  // A touch of the source (same bytes) makes it stale.
  struct utimbuf t {1000, 1000};
  ::utime((root / "docs/page.html").c_str(), &t);
  ASSERT_TRUE(ensure_derived(root, "docs/page.html"));
  EXPECT_EQ(sidecar_of(root, "docs/page.html")["source_mtime_ms"], 1000000u);

  // A missing derived file beside its sidecar is derived again.
  fs::remove(first->derived_md_path);
  ASSERT_TRUE(ensure_derived(root, "docs/page.html"));
  EXPECT_TRUE(fs::exists(first->derived_md_path));
}

TEST(EnsureDerived, RefusalsAndFailures) {
  TempEnv env;
  fs::path root = env.root() / "lib";
  write_file(root / "notes/a.md", "x");
  write_file(env.root() / "x.pdf", "outside");
  struct Case {
    const char* rel;
    const char* error;
  } cases[] = {
      {"KYV/derived/docs/Plan.docx.md", "不能为 KYV/derived 下的路径再派生"},
      {"missing.pdf", "源文件不存在"},
      {"../x.pdf", "相对路径非法"},
      {"notes/a.md", "不支持的派生类型: md"},
  };
  for (const auto& c : cases) EXPECT_EQ(ensure_derived(root, c.rel).error(), c.error) << c.rel;
  EXPECT_FALSE(fs::exists(root / "KYV/derived/x.pdf.md"));
  EXPECT_EQ(force_rederive(root, "notes/a.md", std::nullopt).error(), "该文件类型不支持派生转换");
  EXPECT_EQ(force_rederive(root, "../x.pdf", std::nullopt).error(), "相对路径非法");

  // A failed conversion removes the old derived file and keeps its sidecar.
  write_file(root / "t.csv", "a\n1\n");
  auto ok = ensure_derived(root, "t.csv");
  ASSERT_TRUE(ok);
  write_file(root / "t.csv", "");
  EXPECT_EQ(ensure_derived(root, "t.csv").error(), "文件内容为空");
  EXPECT_FALSE(fs::exists(ok->derived_md_path));
  fs::path sidecar = ok->derived_md_path;
  sidecar += ".meta.json";
  EXPECT_TRUE(fs::exists(sidecar));
}

// A link planted where a derived file goes is never written through.
TEST(EnsureDerived, PlantedLinksAreRefused) {
  TempEnv env;
  const fs::path root = env.root() / "lib", outside = env.root() / "outside.txt";
  write_file(root / "doc.csv", "a\n1\n");
  write_file(root / "doc.docx", test::docx_file());
  const fs::path derived = root / "KYV/derived";
  struct Case {
    const char* label;
    const char* rel;        // the source
    const char* planted;    // below KYV/derived
    fs::path target;
  } cases[] = {
      {"sidecar linked to a file outside", "doc.csv", "doc.csv.md.meta.json", outside},
      {"Markdown linked to a file outside", "doc.csv", "doc.csv.md", outside},
      {"sidecar linked to nowhere outside", "doc.csv", "doc.csv.md.meta.json", env.root() / "made-outside"},
      {"media folder linked outside", "doc.docx", "doc.docx_officetext_media", env.root()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(derived);
    fs::create_directories(derived);
    write_file(outside, "keep me");
    fs::create_symlink(c.target, derived / c.planted);
    EXPECT_EQ(ensure_derived(root, c.rel).error(), "目标路径越界");
    // A forced derivation first removes what stands there (the link, not
    // its target), then writes plain files.
    auto forced = force_rederive(root, c.rel, std::nullopt);
    ASSERT_TRUE(forced) << forced.error();
    EXPECT_FALSE(fs::is_symlink(derived / c.planted));
    EXPECT_EQ(read_file(outside), "keep me");
    EXPECT_FALSE(fs::exists(env.root() / "made-outside"));
    EXPECT_FALSE(fs::exists(env.root() / "asset_1.png"));
  }
}

TEST(EnsureDerived, TwoThreadsOnOneStaleFileConvertOnce) {
  TempEnv env;
  CountingEngines engines;
  engines.during = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  write_file(env.root() / "scan.pdf", test::pdf_with_text({{}}));
  std::thread a([&] { EXPECT_TRUE(ensure_derived(env.root(), "scan.pdf")); });
  std::thread b([&] { EXPECT_TRUE(ensure_derived(env.root(), "./scan.pdf")); });
  a.join();
  b.join();
  EXPECT_EQ(engines.runs, 1);
  auto r = ensure_derived(env.root(), "scan.pdf");
  EXPECT_EQ(r->converter_kind, "pdfium_tesseract");
  EXPECT_EQ(r->note, "officetext 输出文本过少，可能为扫描版。 已用逐页 OCR。");
}

TEST(EnsureDerived, InvalidateDuringADerivation) {
  TempEnv env;
  CountingEngines engines;
  engines.during = [&] { invalidate(env.root(), "scan.pdf"); };
  write_file(env.root() / "scan.pdf", test::pdf_with_text({{}}));
  auto r = ensure_derived(env.root(), "scan.pdf");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(r->derived_md_path), "# PDF OCR 预览\n\nrecognised");
  engines.during = nullptr;
  ASSERT_TRUE(ensure_derived(env.root(), "scan.pdf"));
  EXPECT_EQ(engines.runs, 1);
}

TEST(EnsureDerived, AThrowingConverterPoisonsItsKey) {
  TempEnv env;
  CountingEngines engines;
  engines.during = [] { throw std::runtime_error("engine crashed"); };
  write_file(env.root() / "scan.pdf", test::pdf_with_text({{}}));
  EXPECT_THROW((void)ensure_derived(env.root(), "scan.pdf"), std::runtime_error);
  engines.during = nullptr;
  const std::string poisoned = "派生锁不可用：poisoned lock: another task failed inside";
  EXPECT_EQ(ensure_derived(env.root(), "scan.pdf").error(), poisoned);
  EXPECT_EQ(force_rederive(env.root(), "/scan.pdf", "officetext").error(), poisoned);
  write_file(env.root() / "other.pdf", test::pdf_with_text({{}}));
  EXPECT_TRUE(ensure_derived(env.root(), "other.pdf"));
}

TEST(Body, AVanishedDerivedFileIsDerivedOnceMore) {
  TempEnv env;
  write_file(env.root() / "t.csv", "a\n");
  int vanished = 0;
  detail::before_body_read() = [&](const fs::path& md) {
    if (vanished++ == 0) fs::remove(md);
  };
  auto body = ensure_derived_markdown_body(env.root(), "t.csv");
  detail::before_body_read() = nullptr;
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->second, "| a |\n| --- |");
  EXPECT_EQ(vanished, 1);
}

TEST(Body, NonUtf8IsNotRetried) {
  TempEnv env;
  write_file(env.root() / "t.csv", "a\n");
  auto r = ensure_derived(env.root(), "t.csv");
  ASSERT_TRUE(r);
  write_file(r->derived_md_path, "\xFF");
  EXPECT_EQ(ensure_derived_markdown_body(env.root(), "t.csv").error(), "stream did not contain valid UTF-8");
  auto again = ensure_derived_markdown_body(env.root(), "t.csv");
  EXPECT_FALSE(again);
}

TEST(Lifecycle, ForceRederivePurgeAndLearningSync) {
  TempEnv env;
  fs::path root = env.root();
  write_file(root / "note.rtf", "{\\rtf1 Hi{\\pict\\pngblip 89504e47}}");
  EXPECT_TRUE(derived_needs_reindex_for_learning_sync(root, "note.rtf"));
  EXPECT_FALSE(derived_needs_reindex_for_learning_sync(root, "a.md"));
  EXPECT_FALSE(derived_needs_reindex_for_learning_sync(root, "missing.pdf"));
  auto r = ensure_derived(root, "note.rtf");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(derived_needs_reindex_for_learning_sync(root, "note.rtf"));
  EXPECT_EQ(r->note, "officetext 已转换（Rtf，1 个嵌入资源；正文内嵌图以末尾资源区呈现）。");
  EXPECT_EQ(read_file(r->derived_md_path),
            "Hi\n\n---\n\n### 嵌入资源（officetext）\n\n"
            "![picture1.png](KYV/derived/note.rtf_officetext_media/asset_1.png)\n");
  EXPECT_TRUE(fs::exists(root / "KYV/derived/note.rtf_officetext_media/asset_1.png"));

  EXPECT_EQ(force_rederive(root, "note.rtf", "html_h2m").error(), "不支持的转换器：html_h2m（.rtf）");
  EXPECT_FALSE(fs::exists(r->derived_md_path));  // invalidated before the refusal
  ASSERT_TRUE(force_rederive(root, "note.rtf", " AUTO "));

  // Orphans: derived file, sidecar and media folder without a source.
  fs::remove(root / "note.rtf");
  write_file(root / "KYV/derived/lonely.pdf.md.meta.json", "{}");
  purge_orphans(root);
  EXPECT_FALSE(fs::exists(r->derived_md_path));
  EXPECT_FALSE(fs::exists(root / "KYV/derived/note.rtf.md.meta.json"));
  EXPECT_FALSE(fs::exists(root / "KYV/derived/note.rtf_officetext_media"));
  EXPECT_TRUE(fs::exists(root / "KYV/derived/lonely.pdf.md.meta.json"));
  purge_orphans(env.root() / "nowhere");
}

}  // namespace
}  // namespace kyv::derived_md
