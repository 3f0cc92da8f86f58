// Source references, the per-request citation state and the footnote
// rewrite of answers at emit.
#include <fmt/format.h>

#include "fixture.h"
#include "ai_client/events.h"
#include "ai_client/hooks.h"
#include "core/sqlite.h"
#include "rag_session_prefs/rag_session_prefs.h"
#include "vector_store/background_docs.h"
#include "vector_store/citations.h"
#include "vector_store/entity_labels.h"
#include "vector_store/pending_media.h"
#include "vector_store/source_refs.h"

namespace kyv::vector_store {
namespace {

using kyv::testing::write_file;

ChunkHit hit(std::string source_id, std::string path, std::string text = "", float score = 0.8f) {
  return testing::scored_hit(std::move(source_id), std::move(path), std::move(text), score);
}

class SourceRefTest : public doc_store::testing::StoreTest {
 protected:
  void SetUp() override { init_with_library(); }

  void add_identity(const std::string& id, const std::string& latest) {
    auto conn = doc_store::db_conn(app_);
    ASSERT_TRUE(conn) << conn.error();
    auto r = conn->execute(
        "INSERT INTO doc_identities (id, source_id, original_path, latest_path, created_at, updated_at) "
        "VALUES (?1, 'lib', ?2, ?2, 0, 0)",
        id, latest);
    ASSERT_TRUE(r) << r.error();
  }
  std::string record(const ChunkHit& h) { return dump_compact(source_ref_record_json(source_ref_from_hit(app_, h))); }
};

TEST_F(SourceRefTest, EachSourceKindBecomesItsReference) {
  add_identity("doc-42", "notes/a.md");
  write_file(env_.app_data() / "memory" / "semantic" / "t-8.md", "card");
  const std::string card_file = (env_.app_data() / "memory" / "semantic" / "t-8.md").generic_string();
  std::string remote("docs\0a/b.md", 11);
  ChunkHit offset0 = hit("lib", "x.md", "t");
  offset0.start_char_offset = 0;
  ChunkHit offset_neg = hit("lib", "x.md", "t");
  offset_neg.start_char_offset = -1;
  ChunkHit chat_anchor = hit("__chat__", "abc");
  chat_anchor.scroll_anchor_at_ms = -5;
  chat_anchor.start_char_offset = 3;  // not a document: no char anchor

  struct Case {
    ChunkHit in;
    std::string want;
  };
  const Case cases[] = {
      {hit("__chat__", "0123456789abcdef"),
       R"J({"sourceType":"chat","label":"会话 01234567…","idOrPath":"0123456789abcdef","sessionId":"0123456789abcdef"})J"},
      {chat_anchor, R"J({"sourceType":"chat","label":"会话 abc","idOrPath":"abc","sessionId":"abc","scrollAnchorAtMs":-5})J"},
      {hit("__memory__", "semantic/d-42.md"),
       R"J({"sourceType":"card","label":"文档卡片 (notes/a.md)","idOrPath":"semantic/d-42.md","docPath":"notes/a.md"})J"},
      {hit("__memory__", "semantic/d-43.md"),
       R"J({"sourceType":"card","label":"文档卡片 (doc-43)","idOrPath":"semantic/d-43.md"})J"},
      {hit("__memory__", "semantic/d-semantic/d-42.md.md"),
       R"J({"sourceType":"card","label":"文档卡片 (notes/a.md)","idOrPath":"semantic/d-semantic/d-42.md.md","docPath":"notes/a.md"})J"},
      {hit("__memory__", "semantic/d-42.txt"),
       R"J({"sourceType":"card","label":"semantic/d-42.txt","idOrPath":"semantic/d-42.txt"})J"},
      {hit("__memory__", "semantic/t-7.md"), R"J({"sourceType":"card","label":"主题卡片","idOrPath":"semantic/t-7.md"})J"},
      {hit("__memory__", "semantic/t-8.md"),
       R"J({"sourceType":"card","label":"主题卡片","idOrPath":"semantic/t-8.md","docPath":")J" + card_file + R"J("})J"},
      {hit("__entity__", "entities/entity-42.json", "摘要"),
       R"J({"sourceType":"entity","label":"实体概念：42","idOrPath":"entity:entity-42","previewSnippet":"摘要"})J"},
      {hit("__entity_relation__", "entities/x.json#rel", "实体： Alice\n类型：人"),
       R"J({"sourceType":"entity","label":"实体概念：Alice","idOrPath":"entity:x#rel","previewSnippet":"实体： Alice 类型：人"})J"},
      {hit("__entity__", "notes/a.md"), R"J({"sourceType":"entity","label":"实体概念","idOrPath":"notes/a.md"})J"},
      {hit("__image_assets__", "img/p.png"),
       R"J({"sourceType":"image","label":"图片 (img/p.png)","idOrPath":"img/p.png","docPath":"img/p.png"})J"},
      {hit("__kxserver__", remote),
       R"J({"sourceType":"doc","label":"在线库 · docs/a/b.md","idOrPath":"docs\u0000a/b.md","docPath":"docs/a/b.md"})J"},
      {hit("__kxserver__", std::string("\0x", 2)),
       R"J({"sourceType":"doc","label":"\u0000x","idOrPath":"\u0000x","docPath":"\u0000x"})J"},
      {hit("__kxserver__", std::string("docs\0", 5)),
       R"J({"sourceType":"doc","label":"docs\u0000","idOrPath":"docs\u0000","docPath":"docs\u0000"})J"},
      {offset0, R"J({"sourceType":"doc","label":"x.md","idOrPath":"x.md","docPath":"x.md","previewSnippet":"t","scrollAnchorCharOffset":0})J"},
      {offset_neg, R"J({"sourceType":"doc","label":"x.md","idOrPath":"x.md","docPath":"x.md","previewSnippet":"t"})J"},
  };
  for (const auto& c : cases) EXPECT_EQ(record(c.in), c.want) << c.in.source_id << " " << c.in.path;
}

TEST_F(SourceRefTest, PreviewSnippetCollapsesWhiteSpaceAndCuts) {
  auto snippet = [&](std::string text) { return source_ref_from_hit(app_, hit("lib", "p", std::move(text))).previewSnippet; };
  EXPECT_EQ(snippet("  a \n\n b  "), "a b");
  EXPECT_EQ(snippet("\u3000 \t\n"), std::nullopt);
  EXPECT_EQ(snippet(std::string(121, 'x')), std::string(120, 'x') + "…");
  EXPECT_EQ(snippet(std::string(120, 'x')), std::string(120, 'x'));
  std::string han;
  for (int i = 0; i < 121; ++i) han += "字";
  EXPECT_EQ(snippet(han), han.substr(0, 360) + "…");  // characters, not bytes
}

TEST_F(SourceRefTest, BuildSourceRefsKeepsTheBestRankedHitOfEachSourceAndPath) {
  std::vector<ChunkHit> memory, entity;
  std::vector<ChunkHit> document = {hit("lib", "a.md", "weaker", 0.6f), hit("lib", "a.md", "better", 0.9f),
                                    hit("other", "a.md", "same path, other source", 0.7f)};
  auto refs = build_source_refs(app_, memory, entity, document);
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[0].previewSnippet, "better");
  EXPECT_EQ((*refs)[1].previewSnippet, "same path, other source");
}

TEST(SourceRefForms, RecordAndObjectKeyOrders) {
  SourceRef s{.sourceType = "doc", .label = "L", .idOrPath = "p"};
  EXPECT_EQ(dump_compact(source_ref_record_json(s)), R"J({"sourceType":"doc","label":"L","idOrPath":"p"})J");
  EXPECT_EQ(dump_compact(numbered_source_object({5, s})), R"J({"citationNum":5,"idOrPath":"p","label":"L","sourceType":"doc"})J");
  SourceRef full{"chat", "L", "p", "d", "s", 9, "snip", -1, -2};
  EXPECT_EQ(dump_compact(numbered_source_object({5, full})),
            R"J({"citationNum":5,"docPath":"d","idOrPath":"p","label":"L","previewSnippet":"snip",)J"
            R"J("scrollAnchorAtMs":-1,"scrollAnchorCharOffset":-2,"sessionId":"s","sourceType":"chat"})J");
}

TEST_F(SourceRefTest, CounterRegistryAndScopeGuard) {
  const std::string id = "req-counter";
  {
    RagCitationScopeGuard guard(id);
    rag_citation_counter_advance(id, 0);
    EXPECT_EQ(rag_citation_counter_current(id), 1u);
    rag_citation_counter_advance(id, 2);
    EXPECT_EQ(rag_citation_counter_current(id), 3u);
    rag_citation_counter_init(id, 1);
    EXPECT_EQ(rag_citation_counter_current(id), 2u);
    rag_citation_counter_init(id, UINT64_MAX);
    EXPECT_EQ(rag_citation_counter_current(id), UINT64_MAX);
    rag_citation_counter_advance(id, 7);
    EXPECT_EQ(rag_citation_counter_current(id), UINT64_MAX);

    rag_citation_registry_init(id, {"a.md"});
    rag_citation_registry_register_merge(app_, id, {{3, hit("lib", "c.md")}, {2, hit("lib", "b.md")}});
    auto nums = [&] {
      std::vector<std::string> out;
      for (const auto& e : rag_citation_registry_snapshot(id)) out.push_back(fmt::format("{}:{}:{}", e.num, *e.source.citationNum, e.source.idOrPath));
      return out;
    };
    EXPECT_EQ(nums(), (std::vector<std::string>{"1:1:a.md", "2:2:b.md", "3:3:c.md"}));
    rag_citation_registry_register_merge(app_, id, {{2, hit("lib", "b2.md")}});
    EXPECT_EQ(nums(), (std::vector<std::string>{"1:1:a.md", "2:2:b2.md", "3:3:c.md"}));
    rag_citation_registry_register_merge(app_, id, {});
    EXPECT_EQ(nums().size(), 3u);
    EXPECT_EQ(dump_compact(source_ref_record_json(rag_citation_registry_snapshot(id)[0].source)),
              R"J({"sourceType":"doc","label":"a.md","idOrPath":"a.md","docPath":"a.md","citationNum":1})J");
  }
  EXPECT_TRUE(rag_citation_registry_snapshot(id).empty());
  EXPECT_EQ(rag_citation_counter_current(id), 1u);
}

TEST(BackgroundDocs, SeedingNumberingAndTheCounter) {
  const std::string id = "req-seed";
  RagCitationScopeGuard guard(id);
  std::optional<std::vector<RagBackgroundDoc>> docs =
      std::vector<RagBackgroundDoc>{{" a.md ", "x"}, {"a.md", "y"}, {"关注上下文", "z"}, {"", ""}};
  Json sources = Json::array();
  rag_seed_sources_from_background_docs(sources, docs);
  rag_citation_counter_init(id, count_seedable_background_docs(docs));
  rag_citation_registry_init(id, docs);
  EXPECT_EQ(dump_compact(sources), R"J([{"docPath":"a.md","idOrPath":"a.md","label":"a.md","sourceType":"doc"}])J");
  EXPECT_EQ(rag_citation_counter_current(id), 2u);
  auto registry = rag_citation_registry_snapshot(id);
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0].num, 1u);

  Json untouched = Json::array();
  rag_seed_sources_from_background_docs(untouched, std::nullopt);
  rag_citation_registry_init(id, std::optional<std::vector<RagBackgroundDoc>>());
  EXPECT_TRUE(untouched.empty());
  EXPECT_TRUE(rag_citation_registry_snapshot(id).empty());
}

TEST(PushDocSource, AppendsTheDocumentObjectUntouched) {
  Json sources = Json::array();
  rag_push_doc_source_ref(sources, " a.md ");
  rag_seed_sources_from_seedable_paths(sources, {"b.md", "b.md"});
  EXPECT_EQ(dump_compact(sources),
            R"J([{"docPath":" a.md ","idOrPath":" a.md ","label":" a.md ","sourceType":"doc"},)J"
            R"J({"docPath":"b.md","idOrPath":"b.md","label":"b.md","sourceType":"doc"},)J"
            R"J({"docPath":"b.md","idOrPath":"b.md","label":"b.md","sourceType":"doc"}])J");
}

// --- footnotes ---------------------------------------------------------------

TEST(Footnotes, DefinitionsAreSplitOffAndReferencesCollected) {
  using rag_citation_enrich::collect_footnote_refs_in_text;
  using rag_citation_enrich::split_footnote_definitions;
  auto split = split_footnote_definitions(
      "Body [^2][^2] and [^٣].\r\n"
      "  [^1]: one\r\n"
      "\u3000[^4]:\tfour [^9]\n"
      "[^0]: zero\n"
      "[^123456789012345678901]: huge\n"
      "[^3]:   \n"
      "[^٣]: arabic\n"
      "[^1]: again\n"
      "tail [^x] [^5\n");
  EXPECT_EQ(split.body, "Body [^2][^2] and [^٣].\ntail [^x] [^5");
  EXPECT_EQ(split.definitions, (std::map<uint64_t, std::string>{{1, "again"}, {4, "four [^9]"}}));
  EXPECT_EQ(collect_footnote_refs_in_text("a [^2][^2] [^10]\n[^7]: x [^8]\n[^٣] [^18446744073709551616] [^0]"),
            (std::set<uint64_t>{2, 10}));
}

TEST(Footnotes, CitationNumberOfASourceObject) {
  using rag_citation_enrich::source_citation_num;
  struct Case {
    const char* json;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {R"J({"citationNum":"12"})J", 12},      {R"J({"citationNum":" +12 "})J", 12},
      {R"J({"citationNum":"0"})J", 0},        {R"J({"citationNum":-1})J", std::nullopt},
      {R"J({"citationNum":3.5})J", std::nullopt}, {R"J({"citation_num":3})J", 3},
      {R"J({"citationNum":null,"citation_num":3})J", std::nullopt},
      {R"J({"citationNum":"1e3"})J", std::nullopt}, {R"J({"citationNum":""})J", std::nullopt},
      {R"J({"citationNum":"18446744073709551616"})J", std::nullopt}, {R"J({"citationNum":true})J", std::nullopt},
      {R"J({"citationNum":7})J", 7},          {R"J([1])J", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(source_citation_num(Json::parse(c.json)), c.want) << c.json;
}

TEST(Footnotes, AppendixForTheModel) {
  EXPECT_EQ(format_citation_footnote_appendix({}), "");
  const std::string head =
      "\n\n【可引用来源（脚注定义模板）】\n"
      "回答中吸收外部事实时：正文句末标 [^N]；文末逐条写下列定义（N 须与各行「引用编号」一致）。未引用的条目勿写定义。\n";
  EXPECT_EQ(format_citation_footnote_appendix({{4, hit("__chat__", "abc")}}), head + "[^4]: 会话 abc — abc\n");
  std::string remote("L\0d.md", 6);
  EXPECT_EQ(format_citation_footnote_appendix({{1, hit("__memory__", "semantic/d-1.md")},
                                              {2, hit("__memory__", "semantic/t-1.md")},
                                              {3, hit("__entity__", "entities/e.json", "x")},
                                              {4, hit("__image_assets__", "i.png")},
                                              {5, hit("__kxserver__", remote)},
                                              {6, hit("__chat__", "0123456789")}}),
            head + "[^1]: 文档卡片 semantic/d-1.md — semantic/d-1.md\n[^2]: 主题卡片 — semantic/t-1.md\n"
                   "[^3]: 实体概念：e — entity:e\n[^4]: 图片 i.png — i.png\n[^5]: " + remote + " — " + remote +
                   "\n[^6]: 会话 01234567… — 0123456789\n");
}

// Emits through the chat client's answer-done path with the preparation
// installed, as the running program does.
class EmitTest : public SourceRefTest {
 protected:
  void SetUp() override {
    SourceRefTest::SetUp();
    install_citation_hooks();
    shell_.subscribe([this](const platform::Event& e) {
      if (e.name == "rag-answer-done") done_.push_back(e.payload);
    });
  }
  void TearDown() override {
    ai_client::hooks::set_prepare_answer_and_sources(nullptr);
  }
  Json emit(const std::string& id, const std::string& answer, Json sources) {
    done_.clear();
    ai_client::emit_rag_answer_done_event(app_, id, answer, false, std::move(sources), std::nullopt, {}, "");
    EXPECT_EQ(done_.size(), 1u);
    return done_.empty() ? Json() : done_.back();
  }
  void registry_with_two(const std::string& id) {
    rag_citation_registry_init(id, {"a.md"});
    rag_citation_registry_register_merge(app_, id, {{2, hit("lib", "b.md", "bee")}});
  }
  std::vector<Json> done_;
};

const Json kOldSources = Json::parse(R"J([
  {"docPath":"a.md","idOrPath":"a.md","label":"a.md","sourceType":"doc"},
  {"idOrPath":"https://w.example/x","label":"W","sourceType":"web"},
  {"docPath":"b.md","idOrPath":"https://w.example/b","label":"dup","sourceType":"web"},
  {"label":"[see](https://w.example/y)","sourceType":"web"}
])J");

TEST_F(EmitTest, CitedRegistryEntriesReplaceTheModelsDefinitions) {
  const std::string id = "req-emit";
  RagCitationScopeGuard guard(id);
  registry_with_two(id);
  auto payload = emit(id, "Fact [^2].\n\n[^2]: something", kOldSources);
  EXPECT_EQ(payload[1], "Fact [^2].\n\n[^2]: b.md — b.md");
  EXPECT_EQ(dump_compact(payload[3]),
            R"J([{"citationNum":2,"docPath":"b.md","idOrPath":"b.md","label":"b.md","previewSnippet":"bee","sourceType":"doc"},)J"
            R"J({"idOrPath":"https://w.example/x","label":"W","sourceType":"web"},)J"
            R"J({"label":"[see](https://w.example/y)","sourceType":"web"}])J");

  // Citing nothing: the model's lines go, every registry object comes back.
  payload = emit(id, "No cite.\n[^1]: x", kOldSources);
  EXPECT_EQ(payload[1], "No cite.");
  EXPECT_EQ(payload[3].size(), 4u);
  EXPECT_EQ(payload[3][0]["citationNum"], 1);
  EXPECT_EQ(payload[3][1]["citationNum"], 2);

  // A number only the model defined keeps its line; one nobody defined gets none.
  payload = emit(id, "A [^7] B [^8] C [^1]\n[^7]: x", Json::array());
  EXPECT_EQ(payload[1], "A [^7] B [^8] C [^1]\n\n[^1]: a.md — a.md\n[^7]: x");
  EXPECT_EQ(dump_compact(payload[3]), R"J([{"citationNum":1,"docPath":"a.md","idOrPath":"a.md","label":"a.md","sourceType":"doc"}])J");
}

TEST_F(EmitTest, CitationsOffOrNoRegistryLeaveTheAnswerAlone) {
  const std::string id = "req-off";
  RagCitationScopeGuard guard(id);
  registry_with_two(id);
  rag_session_prefs::RagRunPrefsGuard prefs(id, std::nullopt, /*show_citations=*/false);
  auto payload = emit(id, "Fact [^2].\n\n[^2]: something", kOldSources);
  EXPECT_EQ(payload[1], "Fact [^2].\n\n[^2]: something");
  EXPECT_EQ(payload[3], kOldSources);

  payload = emit("req-empty-registry", "Fact [^2].\n\n[^2]: something", kOldSources);
  EXPECT_EQ(payload[1], "Fact [^2].\n\n[^2]: something");
  EXPECT_EQ(payload[3], kOldSources);
}

TEST(Footnotes, DefinitionLinesOfRegistrySources) {
  // Registry sources of other producers (web pages, entity labels without
  // the prefix) cannot come from a hit, so the registry is set directly.
  const std::string id = "req-lines";
  RagCitationScopeGuard guard(id);
  struct Case {
    SourceRef s;
    std::string line;
  };
  const Case cases[] = {
      {{"entity", " 实体概念：张三 ", "entity:e-1"}, "[^1]: 实体概念：张三 — entity:e-1"},
      {{"entity", "张三", "entity:entity-9#rel "}, "[^1]: 实体概念：9 — entity:entity-9#rel"},
      {{"doc", " ", "https://x.example/u"}, "[^1]: [https://x.example/u](https://x.example/u)"},
      {{"doc", " T ", "https://x.example/u"}, "[^1]: [T](https://x.example/u)"},
      {{"web", " [T](https://x.example/u) ", "u"}, "[^1]: [T](https://x.example/u)"},
      {{"doc", " T ", " p ", ""}, "[^1]: T —  p "},
      {{"doc", "T", "p", "d"}, "[^1]: T — d"},
  };
  for (const auto& c : cases) {
    rag_citation_registry_set_for_test(id, {NumberedSourceRef{1, c.s}});
    Json sources = Json::array();
    std::string answer = "x [^1]";
    rag_citation_enrich::rag_prepare_answer_and_sources_for_emit(id, answer, sources);
    EXPECT_EQ(answer, "x [^1]\n\n" + c.line) << c.s.label;
  }
}

}  // namespace
}  // namespace kyv::vector_store
