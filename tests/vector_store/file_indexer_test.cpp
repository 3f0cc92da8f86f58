#include <fstream>
#include <thread>

#include "../ai_config/fixture.h"
#include "doc_store/hooks.h"
#include "doc_store/settings.h"
#include "model_fixture.h"
#include "memory_paths/memory_paths.h"
#include "support/fake_model_server.h"
#include "vector_store/doc_semantic_card.h"
#include "vector_store/file_indexer.h"

namespace kyv::vector_store {
namespace {

namespace fs = std::filesystem;
using kyv::testing::FakeModelServer;
using kyv::testing::FakeReply;
using kyv::testing::kEmbeddingsRoute;
using kyv::testing::write_file;

// Records what the memory and entity slots were asked to do.
struct MemoryDoubles {
  std::mutex mu;
  std::vector<std::string> placeholders;  // "{rel}: {reason}"
  std::vector<std::string> cards;         // card bodies written
  std::vector<std::string> reindexed;     // memory paths re-indexed
  std::vector<std::string> entity_scans;  // rels scanned
  int model_calls = 0;
};

class IndexFileTest : public testing::ModelIndexDbTest {
 protected:
  void SetUp() override {
    ModelIndexDbTest::SetUp();
    folder_ = env_.root() / "Notes";
    fs::create_directories(folder_);
    auto* d = &doubles_;
    update_index_writer_hooks([d](IndexWriterHooks& h) {
      h.write_doc_semantic_index_placeholder = [d](const AppHandle&, const std::string&, const std::string& rel,
                                                   const std::string& reason) -> Result<void> {
        std::lock_guard lock(d->mu);
        d->placeholders.push_back(rel + ": " + reason);
        return ok();
      };
      h.generate_semantic_card_body = [d](const AppHandle&, const std::string&, const std::string&,
                                          const std::string&) {
        std::lock_guard lock(d->mu);
        ++d->model_calls;
        return std::string("card body");
      };
      h.write_and_reindex_semantic_card = [d](const AppHandle&, const fs::path& file, const std::string& id,
                                              const std::string& kind, const std::string& rel,
                                              const std::string& body) -> Result<std::string> {
        std::lock_guard lock(d->mu);
        d->cards.push_back(id + " " + kind + " " + rel + " " + body);
        kyv::testing::write_file(file, "---\nid: " + id + "\n---\n\n" + body + "\n");
        return "semantic/" + file.filename().string();
      };
      h.index_memory_file = [d](const AppHandle&, const fs::path&, const std::string& rel) -> Result<void> {
        std::lock_guard lock(d->mu);
        d->reindexed.push_back(rel);
        return ok();
      };
      h.entity_scan_document_internal = [d](const AppHandle&, const std::string&, const std::string& rel,
                                            const std::string&) -> Result<void> {
        std::lock_guard lock(d->mu);
        d->entity_scans.push_back(rel);
        return ok();
      };
    });
  }
  void TearDown() override {
    update_index_writer_hooks([](IndexWriterHooks& h) { h = {}; });
    install_index_writer();
  }
  // Runs one index_file and gives what it printed.
  std::string index(const std::string& rel, Result<void>* result = nullptr) {
    ::testing::internal::CaptureStderr();
    auto r = index_library_file(app_, folder_, rel, "lib");
    std::string err = ::testing::internal::GetCapturedStderr();
    if (result) *result = r;
    else EXPECT_TRUE(r) << r.error() << "\n" << err;
    return err;
  }
  size_t embedded_texts() {
    size_t n = 0;
    for (const auto& r : server_.requests(kEmbeddingsRoute)) n += r.json()["input"].size();
    return n;
  }
  static std::string paragraphs(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += fmt::format("Paragraph {} {}\n\n", i, std::string(200, 'a' + i % 26));
    return s;
  }

  fs::path folder_;
  MemoryDoubles doubles_;
};

TEST_F(IndexFileTest, WritesSkipsAndReembedsOnlyTheTail) {
  write_file(folder_ / "a.md", paragraphs(6));
  std::string err = index("\\a.md");
  auto first = rows("lib", "a.md");
  ASSERT_EQ(first.size(), 3u) << err;
  EXPECT_TRUE(first[0].text.starts_with("资料库：Notes\n标题：a.md\n\nParagraph 0")) << first[0].text;
  EXPECT_EQ(first[0].offset, 0);
  EXPECT_GT(*first[1].offset, 0);
  EXPECT_EQ(embedded_texts(), 3u);
  EXPECT_NE(err.find("embed_ok path=a.md reused=0 embedded=3 unchanged=false"), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("] DONE path=a.md\n")) << err;
  EXPECT_EQ(doubles_.model_calls, 1);
  EXPECT_EQ(doubles_.entity_scans, std::vector<std::string>{"a.md"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc_card_sources WHERE source_id = 'lib'"), 1);

  // Unchanged: skipped with its fingerprint, no model traffic.
  err = index("a.md");
  std::string fp = index::content_fingerprint(paragraphs(6));
  EXPECT_NE(err.find("skip_unchanged path=a.md fingerprint=" + fp + "\n"), std::string::npos) << err;
  EXPECT_EQ(embedded_texts(), 3u);
  EXPECT_EQ(doubles_.model_calls, 1);

  // An appended paragraph re-embeds only the chunks after the unchanged run.
  write_file(folder_ / "a.md", paragraphs(6) + "Appended paragraph " + std::string(100, 'z') + "\n");
  err = index("a.md");
  auto second = rows("lib", "a.md");
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[2].embedding, first[2].embedding);
  EXPECT_EQ(second[2].offset, first[2].offset);
  EXPECT_EQ(embedded_texts(), 4u);
  EXPECT_NE(err.find("reused=3 embedded=1 unchanged=false"), std::string::npos) << err;

  // Cutting the end re-uses the prefix without an embedding request.
  write_file(folder_ / "a.md", paragraphs(4));
  err = index("a.md");
  EXPECT_EQ(rows("lib", "a.md").size(), 2u);
  EXPECT_EQ(embedded_texts(), 4u);
  EXPECT_NE(err.find("reused=2 embedded=0 unchanged=false"), std::string::npos) << err;

  // Rows equal to the new chunks without a matching fingerprint: unchanged,
  // no fingerprint written, no card and no entity scan.
  exec("DELETE FROM file_index_meta");
  int calls = doubles_.model_calls;
  err = index("a.md");
  EXPECT_NE(err.find("unchanged=true"), std::string::npos) << err;
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta"), 0);
  EXPECT_EQ(doubles_.model_calls, calls);
}

// The fingerprint hashes the extracted text, also where stripping makes it
// differ from the file's bytes, before or after the first 64 KB or at the end.
TEST_F(IndexFileTest, FingerprintIsOfTheExtractedText) {
  const std::string body = paragraphs(400);  // about 85 KB
  const std::string half = body.substr(0, 40'000), rest = body.substr(40'000);
  for (const std::string& content :
       {body, "<!-- note -->" + body, body + "![a](https://example.com/p.png)\n" + body,
        half + "<!-- note -->" + rest, body + "<!-- end -->", std::string("short <!-- x --> text")}) {
    write_file(folder_ / "a.md", content);
    index("a.md");
    auto text = extract_text_for_rag_index_sync(folder_, "a.md", folder_ / "a.md");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta WHERE path = 'a.md' AND content_fingerprint = '" +
                    index::content_fingerprint(*text) + "'"),
              1)
        << content.substr(0, 40);
    EXPECT_NE(index("a.md").find("skip_unchanged path=a.md"), std::string::npos);
  }
}

TEST_F(IndexFileTest, OutcomesWithoutRows) {
  write_file(folder_ / "a.md", "some text");
  index("a.md");
  ASSERT_EQ(rows("lib", "a.md").size(), 1u);

  // Empty file: rows and fingerprint go, no card.
  write_file(folder_ / "a.md", "");
  std::string err = index("a.md");
  EXPECT_TRUE(rows("lib", "a.md").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta"), 0);
  EXPECT_NE(err.find("skip_zero_byte path=a.md"), std::string::npos);
  EXPECT_TRUE(doubles_.placeholders.empty());

  // Blank text: rows go, placeholder with the fixed reason.
  write_file(folder_ / "b.md", "x");
  index("b.md");
  write_file(folder_ / "b.md", "  \n\n\t\n");
  err = index("b.md");
  EXPECT_TRUE(rows("lib", "b.md").empty());
  EXPECT_NE(err.find("chunk_empty path=b.md (placeholder)"), std::string::npos) << err;

  // Unsupported type: placeholder with the extraction error, nothing written.
  write_file(folder_ / "x.bin", "\x01\x02");
  err = index("x.bin");
  EXPECT_TRUE(rows("lib", "x.bin").empty());
  EXPECT_NE(err.find("extract_err path=x.bin err=不支持的文件类型: bin"), std::string::npos) << err;
  EXPECT_EQ(doubles_.placeholders,
            (std::vector<std::string>{"b.md: " + std::string(kNoIndexableText), "x.bin: 文本提取失败：不支持的文件类型: bin"}));
  EXPECT_EQ(doubles_.entity_scans, (std::vector<std::string>{"a.md", "b.md"}));
}

TEST_F(IndexFileTest, DerivedDocumentsAndFailures) {
  write_file(folder_ / "x.pdf", "%PDF");
  std::string err = index("x.pdf");
  ASSERT_EQ(doubles_.placeholders.size(), 1u);
  EXPECT_EQ(doubles_.placeholders[0], fmt::format("x.pdf: 派生失败：{0}；文本提取失败：{0}", doc_store::kConversionUnavailableText));
  EXPECT_NE(err.find("ensure_derived_err path=x.pdf"), std::string::npos) << err;

  doc_store::update_hooks([](doc_store::Hooks& h) {
    h.ensure_derived_markdown_body = [](const fs::path&, const std::string& rel) -> Result<std::string> {
      if (rel == "boom.pdf") throw std::runtime_error("converter crashed");
      return std::string("# Derived\n\nconverted text");
    };
  });
  write_file(folder_ / "y.pdf", "%PDF");
  index("y.pdf");
  auto derived = rows("lib", "y.pdf");
  ASSERT_EQ(derived.size(), 1u);
  EXPECT_NE(derived[0].text.find("converted text"), std::string::npos);

  write_file(folder_ / "boom.pdf", "%PDF");
  Result<void> r = ok();
  index("boom.pdf", &r);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "索引文本提取任务中止：converter crashed");

  // A path leaving the folder is refused before anything is read, and the
  // batch turns every failure into a placeholder.
  write_file(env_.root() / "outside.md", "secret");
  doubles_.placeholders.clear();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(rag_index_paths(app_, "lib", folder_.string(), {"../outside.md", "boom.pdf"}));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(doubles_.placeholders,
            (std::vector<std::string>{"../outside.md: 向量索引失败：相对路径非法",
                                      "boom.pdf: 向量索引失败：索引文本提取任务中止：converter crashed"}));
  EXPECT_NE(err.find("index_file ../outside.md: 相对路径非法\n"), std::string::npos) << err;
  EXPECT_NE(err.find("command_enter paths=2 source_id=lib base_path_len="), std::string::npos);
  EXPECT_TRUE(err.ends_with("command_exit_ok\n"));
  // An empty base holds nothing: each path fails on its own, the batch stands.
  doubles_.placeholders.clear();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(rag_index_paths(app_, "lib", "", {"a.md", (env_.root() / "outside.md").string()}));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(doubles_.placeholders,
            (std::vector<std::string>{"a.md: 向量索引失败：目标路径越界",
                                      (env_.root() / "outside.md").relative_path().string() +
                                          ": 向量索引失败：目标路径越界"}));
  EXPECT_TRUE(err.ends_with("command_exit_ok\n")) << err;
  fs::create_symlink(env_.root() / "outside.md", folder_ / "link.md");
  index("link.md", &r);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "目标路径越界");
}

TEST_F(IndexFileTest, EmbeddingFailureKeepsTheOldRows) {
  write_file(folder_ / "a.md", "first version");
  index("a.md");
  auto before = rows("lib", "a.md");
  write_file(folder_ / "a.md", "second version");
  server_.push(kEmbeddingsRoute, FakeReply::error(400, "bad input"));
  Result<void> r = ok();
  index("a.md", &r);
  ASSERT_FALSE(r);
  auto after = rows("lib", "a.md");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta WHERE content_fingerprint = '" +
                  index::content_fingerprint("first version") + "'"),
            1);
}

TEST_F(IndexFileTest, ConcurrentCallsForOnePathLeaveOneCallsRows) {
  write_file(folder_ / "a.md", paragraphs(8));
  server_.set_handler([](const kyv::testing::FakeRequest&) -> std::optional<FakeReply> {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // widen the race window
    return std::nullopt;
  });
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] { EXPECT_TRUE(index_library_file(app_, folder_, "a.md", "lib")); });
  for (auto& t : threads) t.join();
  (void)::testing::internal::GetCapturedStderr();
  auto got = rows("lib", "a.md");
  EXPECT_EQ(got.size(), md_embed_chunk::chunk_markdown_for_embed(paragraphs(8), 500, 50).size());
  // The second call found the first's rows current.
  EXPECT_EQ(embedded_texts(), got.size());
}

TEST_F(IndexFileTest, FreeTextsUnderReservedSources) {
  ASSERT_TRUE(index_text_for_source(app_, "__tech_cards__", "\\cards\\a.md", "card text", std::nullopt));
  auto got = rows("__tech_cards__", "cards/a.md");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "资料库：技术卡\n标题：cards/a.md\n\ncard text");
  ASSERT_TRUE(index_text_for_source(app_, "__tech_cards__", "cards/a.md", "card text", std::nullopt));
  EXPECT_EQ(embedded_texts(), 1u);
  ASSERT_TRUE(index_text_for_source(app_, "__tech_cards__", "cards/a.md", "  ", std::nullopt));
  EXPECT_TRUE(rows("__tech_cards__", "cards/a.md").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta"), 0);
}

TEST_F(IndexFileTest, DocumentCardFreshnessAndPlaceholders) {
  write_file(folder_ / "a.md", "version one");
  index("a.md");
  ASSERT_EQ(doubles_.cards.size(), 1u);
  auto identity = memory::doc_identity_for_path(app_, "lib", "a.md");
  EXPECT_EQ(doubles_.cards[0], memory::semantic::doc_card_id(*identity) + " doc a.md card body");
  auto card_file = *memory::semantic_card_file(app_, *identity, "doc");

  // A card newer than the document is re-indexed and re-registered only.
  write_file(folder_ / "a.md", "version two");
  fs::last_write_time(card_file, fs::last_write_time(folder_ / "a.md") + std::chrono::seconds(5));
  index("a.md");
  EXPECT_EQ(doubles_.model_calls, 1);
  EXPECT_EQ(doubles_.reindexed, std::vector<std::string>{"semantic/" + card_file.filename().string()});

  // A placeholder card never counts as current.
  write_file(card_file, "---\nid: x\nkind: doc\ntitle: a.md\nupdated_at: 1\n---\n\n## 文档索引未完成\n\nreason\n");
  fs::last_write_time(card_file, fs::last_write_time(folder_ / "a.md") + std::chrono::seconds(5));
  write_file(folder_ / "a.md", "version three");
  fs::last_write_time(card_file, fs::last_write_time(folder_ / "a.md") + std::chrono::seconds(5));
  index("a.md");
  EXPECT_EQ(doubles_.model_calls, 2);
}

TEST(DocSemanticCard, BudgetsMessagesAndIds) {
  using namespace memory::semantic;
  EXPECT_EQ(doc_card_excerpt_budget(200000), 12000u);
  EXPECT_EQ(doc_card_excerpt_budget(8000), 2400u);
  EXPECT_EQ(doc_card_user_message(std::nullopt, "a.md", "x"),
            "文档相对路径：a.md\n\n以下是文档内容片段（已清洗并按节截断，可能不含全文）：\nx\n");
  EXPECT_EQ(doc_card_user_message(std::string(" "), "a.md", "x").substr(0, 9), "文档相");
  EXPECT_TRUE(doc_card_user_message(std::string(" Lib "), "a.md", "x").starts_with("资料库：Lib\n文档相对路径：a.md"));
  EXPECT_EQ(doc_card_id("doc-0123456789abcdef"), "d-0123456789abcdef");
  EXPECT_EQ(doc_card_id("abc"), "d-abc");
}

TEST(SnippetForCard, SectionsShareTheBudget) {
  EXPECT_EQ(memory::snippet_for_card("anything", 0), "");
  EXPECT_EQ(memory::snippet_for_card("line one\r\nline two\n\n", 100), "line one\nline two");
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += fmt::format("## S{}\n{}\n", i, std::string(500, 'x'));
  std::string got = memory::snippet_for_card(ten, 1000);
  EXPECT_NE(got.find("## S4"), std::string::npos);
  EXPECT_EQ(got.find("## S5"), std::string::npos);
  // "####" and "#x" start no section.
  EXPECT_EQ(memory::snippet_for_card("intro\n#### deep\n#x\nend", 1000), "intro\n#### deep\n#x\nend");
}

}  // namespace
}  // namespace kyv::vector_store

namespace kyv::vector_store {
namespace {

TEST_F(IndexFileTest, EmptyChunkListClearsRowsAndFingerprintTogether) {
  put("lib", "a.md", {"one"});
  auto c = conn();
  ASSERT_TRUE(index::fingerprint_set(c, "lib", "a.md", "f"));
  auto outcome = index::write_path_chunks_incremental(app_, "lib", "\\a.md", {});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->reused + outcome->embedded, 0u);
  EXPECT_FALSE(outcome->unchanged);
  EXPECT_TRUE(rows("lib", "a.md").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta"), 0);
  EXPECT_TRUE(server_.requests(kEmbeddingsRoute).empty());
}

}  // namespace
}  // namespace kyv::vector_store
