// Derived Markdown and normalisation as the front end reaches them: the
// running program over /ipc/invoke.
#include <gtest/gtest.h>
#include <utime.h>

#include "app/program_fixture.h"
#include "../ai_config/fixture.h"
#include "ai_config/document.h"
#include "ai_config/store.h"
#include "core/sqlite.h"
#include "support/documents/document_fixtures.h"
#include "support/fake_model_server.h"

namespace kyv::app {
namespace {

using namespace program_fixture;

std::string text_of(const fs::path& p) { return testing::read_file(p); }

// The library watcher and the background set-up run beside the commands:
// conditions they bring about are polled for.
template <class F>
bool eventually(F condition) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

Json json_of(const fs::path& p) { return Json::parse(text_of(p), nullptr, false); }

TEST_F(ServingProgram, PreviewsDeriveOnceAndFollowTheSource) {
  const fs::path lib = env.root() / "library";
  // An orphan left from an earlier library state: gone after set-up.
  testing::write_file(lib / "KYV/derived/gone.docx.md", "old");
  testing::write_file(lib / "KYV/derived/gone.docx.md.meta.json", "{}");
  testing::write_file(lib / "KYV/derived/gone.docx_officetext_media/asset_1.png", "x");
  testing::write_file(lib / "docs/page.html", "<h1>Page</h1><p><img src=\"img/a.png\" alt=\"a\"></p>");
  testing::write_file(lib / "docs/img/a.png", "png");
  testing::write_file(lib / "data.csv", "k,v\n1,2\n");
  testing::write_file(lib / "note.rtf", "{\\rtf1 Body{\\pict\\pngblip 89504e470d0a1a0a}}");
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) lines.push_back("Line of real words " + std::to_string(i));
  testing::write_file(lib / "text.pdf", test::pdf_with_text({lines}));
  testing::write_file(lib / "a.docx", "not really");
  app.value("set_library_path", {{"path", lib.string()}});

  struct Case {
    const char* rel;
    const char* kind;
  } cases[] = {{"docs/page.html", "html_h2m"}, {"data.csv", "officetext"}, {"note.rtf", "officetext"},
               {"text.pdf", "officetext"}};
  for (const auto& c : cases) {
    auto preview = app.value("document_preview", {{"path", c.rel}});
    ASSERT_TRUE(preview.is_object()) << c.rel << preview.dump();
    EXPECT_EQ(preview.value("view_type", ""), "markdown") << preview.dump();
    EXPECT_EQ(preview["derived"]["converterKind"], c.kind) << preview.dump();
    EXPECT_TRUE(preview["derived"]["availableConverters"].is_array());
    fs::path md = lib / "KYV/derived" / (std::string(c.rel) + ".md");
    EXPECT_TRUE(fs::exists(md)) << md;
    auto sidecar = json_of(fs::path(md.string() + ".meta.json"));
    ASSERT_TRUE(sidecar.is_object()) << c.rel;
    EXPECT_EQ(sidecar.size(), 11u);
    EXPECT_EQ(sidecar.begin().key(), "schema_version");
    std::string fingerprint = sidecar["derive_env_fingerprint"];
    EXPECT_TRUE(fingerprint.starts_with("v1|pandoc=off|t=")) << fingerprint;
    EXPECT_TRUE(fingerprint.ends_with("|pdf=sys|pf=1|ocr=chi_sim+eng")) << fingerprint;
  }
  EXPECT_EQ(text_of(lib / "KYV/derived/docs/page.html.md"), "# Page\n\n![a](docs/img/a.png)");
  EXPECT_TRUE(fs::exists(lib / "KYV/derived/note.rtf_officetext_media/asset_1.png"));
  EXPECT_NE(text_of(lib / "KYV/derived/note.rtf.md").find("(KYV/derived/note.rtf_officetext_media/asset_1.png)"),
            std::string::npos);
  EXPECT_TRUE(eventually([&] {
    return !fs::exists(lib / "KYV/derived/gone.docx.md") && !fs::exists(lib / "KYV/derived/gone.docx_officetext_media");
  }));

  // Unchanged: nothing converts again. Touched: it does.
  const fs::path csv_meta = lib / "KYV/derived/data.csv.md.meta.json";
  auto generated = json_of(csv_meta)["generated_at_ms"];
  app.value("document_preview", {{"path", "data.csv"}});
  EXPECT_EQ(json_of(csv_meta)["generated_at_ms"], generated);
  struct utimbuf t {2000, 2000};
  ::utime((lib / "data.csv").c_str(), &t);
  EXPECT_TRUE(eventually([&] {
    app.value("document_preview", {{"path", "data.csv"}});
    Json meta = json_of(csv_meta);
    return meta.is_object() && meta["source_mtime_ms"] == 2000000u;
  }));

  EXPECT_NE(app.value("document_read", {{"path", "text.pdf"}}).get<std::string>().find("Line of real words 29"),
            std::string::npos);
  auto refused = app.invoke("document_rederive_preview", {{"path", "a.docx"}, {"converter", "html_h2m"}});
  EXPECT_EQ(refused["error"], "不支持的转换器：html_h2m（.docx）") << refused.dump();
  EXPECT_EQ(app.invoke("document_read", {{"path", "../outside.pdf"}})["ok"], false);
  EXPECT_EQ(app.invoke("document_preview", {{"path", "KYV/derived/data.csv.md/../../../../x.pdf"}})["ok"], false);
}

TEST_F(ServingProgram, ScannedPdfsAreRecognised) {
  const fs::path lib = env.root() / "library";
  testing::write_file(lib / "scan.pdf", test::pdf_with_text_images({"KYV OCR 2026"}));
  app.value("set_library_path", {{"path", lib.string()}});
  auto preview =
      app.value("document_rederive_preview", {{"path", "scan.pdf"}, {"converter", "pdfium_tesseract"}}, 120s);
  ASSERT_TRUE(preview.is_object()) << preview.dump();
  EXPECT_EQ(preview["derived"]["converterKind"], "pdfium_tesseract");
  EXPECT_NE(preview.value("content", "").find("KYV OCR 2026"), std::string::npos) << preview.dump();
  EXPECT_EQ(preview["derived"]["availableConverters"].size(), 4u);
  // The automatic rule finds too little text and recognises the pages.
  auto automatic = app.value("document_rederive_preview", {{"path", "scan.pdf"}}, 120s);
  EXPECT_EQ(automatic["warning"], "officetext 输出文本过少，可能为扫描版。 已用逐页 OCR。") << automatic.dump();
}

TEST_F(ServingProgram, IndexingReadsConvertedText) {
  testing::FakeModelServer server;
  auto config = ai_config::ai_config_to_text(ai_config::testing::one_endpoint_config(server.base_url()));
  app.value("config_set", {{"key", ai_config::kAiConfigKey}, {"value", config}});
  const fs::path lib = env.root() / "library";
  testing::write_file(lib / "docs/page.html", "<h1>Harbour</h1><p>lighthouse keepers</p>");
  testing::write_file(lib / "report.pdf", test::pdf_with_text({{"quarterly tonnage figures"}}));
  app.value("set_library_path", {{"path", lib.string()}});
  app.value("rag_index", {{"sourceId", "lib"}, {"basePath", lib.string()}, {"paths", {"docs/page.html", "report.pdf"}}},
            120s);
  auto rows_hold = [&](const std::string& path, const std::string& words) {
    auto db = sqlite::Connection::open(env.app_data() / "kyveditor2.db", sqlite::kOpenReadOnly);
    if (!db) return false;
    auto text = db->query_text("SELECT group_concat(text, ' ') FROM chunks WHERE path = ?1", path);
    return text && *text && (*text)->find(words) != std::string::npos;
  };
  EXPECT_TRUE(eventually([&] { return rows_hold("docs/page.html", "lighthouse keepers"); }));
  EXPECT_TRUE(eventually([&] { return rows_hold("report.pdf", "quarterly tonnage figures"); }));
  EXPECT_TRUE(fs::exists(lib / "KYV/derived/docs/page.html.md.meta.json"));
}

TEST_F(ServingProgram, MarkdownIsNormalisedForDisk) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"#T\r\n-**b**\n\n\n\nx\n\n\n", "# T\n- **b**\n\nx\n"}, {"1.5 公斤", "1.5 公斤"}};
  for (const auto& c : cases) EXPECT_EQ(app.value("markdown_normalize_for_disk", {{"content", c.in}}), c.out);
  EXPECT_EQ(app.invoke("markdown_normalize_for_disk", Json::object())["ok"], false);
  const fs::path lib = env.root() / "library";
  fs::create_directories(lib);
  app.value("set_library_path", {{"path", lib.string()}});
  app.value("document_write", {{"path", "a.md"}, {"content", "#T\n\n\n\nx"}});
  app.value("document_write", {{"path", "a.txt"}, {"content", "#T\n\n\n\nx"}});
  EXPECT_EQ(text_of(lib / "a.md"), "# T\n\nx");
  EXPECT_EQ(text_of(lib / "a.txt"), "#T\n\n\n\nx");
}

}  // namespace
}  // namespace kyv::app
