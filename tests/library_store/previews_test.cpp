#include "doc_store/previews.h"

#include <unistd.h>

#include "../doc_store/fixture.h"
#include "doc_store/documents.h"
#include "doc_store/paths.h"
#include "web_image_download/image_types.h"

#include <fstream>

namespace kyv::doc_store {
namespace {

namespace fs = std::filesystem;
using kyv::testing::write_file;

// A PNG header of a 3x2 image (enough for the size read).
std::string png_header() {
  std::string h("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x03\0\0\0\x02\x08\x06\0\0\0", 29);
  return h;
}

class PreviewTest : public testing::StoreTest {
 protected:
  void SetUp() override { init_with_library(); }
  fs::path lib(const std::string& rel) const { return library() / rel; }
  Json preview(const std::string& rel) {
    auto r = document_preview(app_, rel);
    EXPECT_TRUE(r) << r.error();
    return r ? to_json(*r) : Json();
  }
};

TEST_F(PreviewTest, MarkdownIsCachedUntilTheFileChangesAndOnlyTheNewestKeyIsKept) {
  write_file(lib("notes/a.md"), "# Hi");
  Json first = preview("notes/a.md");
  EXPECT_EQ(first["view_type"], "markdown");
  EXPECT_EQ(first["content"], "# Hi");
  EXPECT_TRUE(first["warning"].is_null());
  EXPECT_FALSE(first.contains("derived"));
  std::string key = first["cache_key"];
  EXPECT_EQ(key, fmt::format("notes/a.md::{}::0::none", file_mtime_ms(lib("notes/a.md"))));

  // A hit answers from the cache, even though the file's bytes now differ
  // (its modification time is unchanged).
  auto mtime = fs::last_write_time(lib("notes/a.md"));
  write_file(lib("notes/a.md"), "# Changed");
  fs::last_write_time(lib("notes/a.md"), mtime);
  EXPECT_EQ(preview("notes/a.md"), first);

  fs::last_write_time(lib("notes/a.md"), mtime + std::chrono::seconds(5));
  Json second = preview("notes/a.md");
  EXPECT_EQ(second["content"], "# Changed");
  EXPECT_NE(second["cache_key"], key);
  std::lock_guard lock(state_->preview_cache_mu);
  ASSERT_EQ(state_->preview_cache.size(), 1u);  // the stale key can never hit again
  EXPECT_EQ(state_->preview_cache.begin()->first, second["cache_key"]);
}

TEST_F(PreviewTest, PurgeDropsOnlyThatDocument) {
  write_file(lib("a.md"), "a");
  write_file(lib("a.md.md"), "b");
  preview("a.md");
  preview("a.md.md");
  purge_preview_cache_for_rel(*state_, "a.md");
  std::lock_guard lock(state_->preview_cache_mu);
  ASSERT_EQ(state_->preview_cache.size(), 1u);
  EXPECT_TRUE(state_->preview_cache.begin()->first.starts_with("a.md.md::"));
}

TEST_F(PreviewTest, ImagePreviewDescribesTheImageAndIsNotCached) {
  write_file(lib("pics/p.png"), png_header());
  // Without the web image module's MIME table every picture is the fallback.
  EXPECT_EQ(Json::parse(preview("pics/p.png")["content"].get<std::string>())["mime"], "image/jpeg");
  update_hooks([](Hooks& h) { h.mime_from_extension = web_image_download::mime_from_extension; });
  Json r = preview("pics/p.png");
  update_hooks([](Hooks& h) { h.mime_from_extension = nullptr; });
  EXPECT_EQ(r["view_type"], "image");
  EXPECT_TRUE(r["cache_key"].is_null());
  EXPECT_FALSE(r.contains("derived"));
  EXPECT_EQ(r["warning"], "VISION 描述暂未就绪；若尚未配置 Vision 路由，会先显示图片本体，描述会保持待生成。");
  Json payload = Json::parse(r["content"].get<std::string>());
  EXPECT_EQ(payload["imagePath"], "pics/p.png");
  EXPECT_EQ(payload["mime"], "image/png");
  EXPECT_EQ(payload["width"], 3);
  EXPECT_EQ(payload["height"], 2);
  EXPECT_EQ(payload["analysisPending"], true);
  std::lock_guard lock(state_->preview_cache_mu);
  EXPECT_TRUE(state_->preview_cache.empty());
}

TEST_F(PreviewTest, ImageWarningFollowsTheCatalogueRecord) {
  struct Case {
    Json record;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {Json{{"analysisPending", false}, {"visualSummary", "  "}, {"visualDetail", ""}, {"ocrText", "\n"}},
       "VISION 已尝试分析，但当前没有可展示的描述。"},
      {Json{{"analysisPending", false}, {"visualSummary", ""}, {"ocrText", "text"}}, std::nullopt},
  };
  write_file(lib("p.png"), png_header());
  for (const auto& c : cases) {
    update_hooks([&](Hooks& h) {
      h.image_catalog_record = [&](const AppHandle&, const std::string&) { return std::optional<Json>(c.record); };
    });
    auto r = document_preview(app_, "p.png");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->warning, c.warning) << c.record.dump();
  }
}

TEST_F(PreviewTest, RefusalsAndConversionHooks) {
  fs::create_directories(lib("folder.md"));
  write_file(lib("a.zip"), "z");
  write_file(lib("d.docx"), "d");
  EXPECT_EQ(document_preview(app_, "folder.md").error(), "文件不存在");
  EXPECT_EQ(document_preview(app_, "missing.md").error(), "文件不存在");
  EXPECT_EQ(document_preview(app_, "a.zip").error(), "不支持的文件类型");
  // Paths from the front end stay inside the library root.
  write_file(env_.root() / "outside.md", "secret");
  EXPECT_EQ(document_preview(app_, "../outside.md").error(), "相对路径非法");
  EXPECT_EQ(document_preview(app_, (env_.root() / "outside.md").string()).error(), "相对路径非法");
  EXPECT_EQ(document_preview(app_, "d.docx").error(), kConversionUnavailableText);

  update_hooks([](Hooks& h) {
    h.ensure_derived_for_preview = [](const fs::path&, const std::string&) -> Result<DerivedPreviewSource> {
      return DerivedPreviewSource{{"/x/d.md", "docx_reader", std::string("w")}, "body"};
    };
    h.list_derived_converter_options = [](const std::string&) {
      return Json::array({Json{{"id", "auto"}, {"label", "自动"}, {"recommended", false}}});
    };
  });
  auto r = document_preview(app_, "d.docx");
  ASSERT_TRUE(r) << r.error();
  Json j = to_json(*r);
  EXPECT_EQ(j["content"], "body");
  EXPECT_EQ(j["warning"], "w");
  EXPECT_EQ(j["derived"]["sourceRelPath"], "d.docx");
  EXPECT_EQ(j["derived"]["converterKind"], "docx_reader");
  EXPECT_EQ(j["derived"]["availableConverters"][0]["id"], "auto");

  // Too large: refused on the metadata, before anything is read.
  {
    std::ofstream(lib("big.md"));
    fs::resize_file(lib("big.md"), kPreviewMaxBytes + 1);
  }
  EXPECT_EQ(document_preview(app_, "big.md").error(),
            "文件过大（约 121 MB），超过预览与提取默认上限 120 MB；请分割或缩小后再试。");

  {
    std::lock_guard lock(state_->library_path_mu);
    state_->library_path.reset();
  }
  EXPECT_EQ(document_preview(app_, "d.docx").error(), "未设置库路径");
}

TEST_F(PreviewTest, RederiveRefusesDocumentsOutsideTheDerivedPipeline) {
  write_file(lib("a.md"), "a");
  write_file(lib("a.mp3"), "a");
  write_file(lib("a.pdf"), "a");
  EXPECT_EQ(document_rederive_preview(app_, "a.md", std::nullopt).error(), "该文件类型不支持重新转换");
  EXPECT_EQ(document_rederive_preview(app_, "a.mp3", std::nullopt).error(), "该文件类型不支持重新转换");
  fs::path derived = env_.root() / "derived.md";
  write_file(derived, "derived text");
  update_hooks([&](Hooks& h) {
    h.force_rederive = [&](const fs::path&, const std::string&, const std::optional<std::string>& conv)
        -> Result<EnsureDerivedResult> {
      if (conv && *conv == "bad") return fail("不支持的 PDF 转换器：bad");
      return EnsureDerivedResult{derived, "pdf_text", std::nullopt};
    };
  });
  EXPECT_EQ(document_rederive_preview(app_, "a.pdf", std::string("bad")).error(), "不支持的 PDF 转换器：bad");
  auto r = document_rederive_preview(app_, "a.pdf", std::string("auto"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->content, "derived text");
  EXPECT_FALSE(r->cache_key.has_value());
}

TEST_F(PreviewTest, AThrowingConverterBecomesTheAbortText) {
  write_file(lib("d.docx"), "d");
  update_hooks([](Hooks& h) {
    h.ensure_derived_for_preview = [](const fs::path&, const std::string&) -> Result<DerivedPreviewSource> {
      throw std::runtime_error("converter crashed");
    };
    h.force_rederive = [](const fs::path&, const std::string&,
                          const std::optional<std::string>&) -> Result<EnsureDerivedResult> { throw 7; };
  });
  EXPECT_EQ(document_preview(app_, "d.docx").error(), "预览解析任务中止：converter crashed");
  EXPECT_EQ(document_rederive_preview(app_, "d.docx", std::nullopt).error(), "重新转换任务中止：unknown exception");
  std::lock_guard lock(state_->preview_cache_mu);
  EXPECT_TRUE(state_->preview_cache.empty());
}

TEST_F(PreviewTest, ResetEmptiesTheWholeCacheSoItsSizeStartsAgain) {
  write_file(lib("a.md"), std::string(1000, 'a'));
  write_file(lib("b.md"), std::string(500, 'b'));
  preview("a.md");
  preview("b.md");
  {
    std::lock_guard lock(state_->preview_cache_mu);
    ASSERT_EQ(state_->preview_cache_bytes, 1500u);
  }
  release_import_file_locks(app_);  // what a library reset or an import goes through
  {
    std::lock_guard lock(state_->preview_cache_mu);
    EXPECT_TRUE(state_->preview_cache.empty());
    EXPECT_TRUE(state_->preview_cache_order.empty());
    EXPECT_EQ(state_->preview_cache_bytes, 0u);
  }
  preview("b.md");
  std::lock_guard lock(state_->preview_cache_mu);
  EXPECT_EQ(state_->preview_cache_bytes, 500u);
  EXPECT_EQ(state_->preview_cache_order.size(), 1u);
}

TEST(OfficePlaceholder, ShowsSizeInKibWithOneDecimal) {
  kyv::testing::TempEnv env;
  write_file(env.root() / "x.key", std::string(1536, 'x'));
  auto r = office_placeholder_preview(env.root() / "x.key", "key");
  EXPECT_EQ(r.view_type, "office");
  EXPECT_EQ(r.content, "该文件类型（key）当前以只读兼容模式展示。\n\n文件大小：1.5 KB\n如需高保真预览，请安装或连接 Office 预览插件。");
  EXPECT_EQ(r.warning, "当前为兼容预览模式，不保证版式与原文完全一致。");
  EXPECT_NE(office_placeholder_preview(env.root() / "missing", "key").content.find("文件大小：0.0 KB"),
            std::string::npos);
}

TEST(Extraction, AbsolutePathsAndStripping) {
  kyv::testing::TempEnv env;
  write_file(env.root() / "a.md",
             "x ![i](data:image/png;base64,AAAA) ![w](https://h/p.png \"t\") ![local](p.png) <!-- note\n -->y");
  EXPECT_EQ(document_extract_from_full_path("rel/a.md").error(), "需要绝对路径");
  EXPECT_EQ(document_extract_from_full_path((env.root() / "none.md").string()).error(), "文件不存在");
  auto text = document_extract_from_full_path((env.root() / "a.md").string());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "x [图片] [图片] ![local](p.png) y");
}

TEST(Extraction, UploadUsesASafeSuffixAndLeavesNoFile) {
  kyv::testing::TempEnv env;
  fs::create_directories(env.root() / "tmp");
  env.set("TMPDIR", (env.root() / "tmp").string());
  auto leftovers = [&] { return std::distance(fs::directory_iterator(env.root() / "tmp"), fs::directory_iterator()); };
  struct Case {
    std::string filename, base64, expect;
  };
  const Case cases[] = {
      {"notes.md", "  IyBoaQ==\n", "# hi"},
      {"report.tar.gz", "IyBoaQ==", "不支持的文件类型: gz"},
      {"notes", "IyBoaQ==", "不支持的文件类型: bin"},
      {"a.file-x", "IyBoaQ==", "不支持的文件类型: bin"},
  };
  for (const auto& c : cases) {
    auto r = document_extract_upload(c.filename, c.base64);
    EXPECT_EQ(r ? *r : r.error(), c.expect) << c.filename;
    EXPECT_EQ(leftovers(), 0) << c.filename;
  }
  EXPECT_FALSE(document_extract_upload("a.md", "IyB*aQ=="));
}

}  // namespace
}  // namespace kyv::doc_store
