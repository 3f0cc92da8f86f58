// The artifact list of a session and its candidate rules.
#include "fixture.h"

namespace kyv::chat_store::testing {
namespace {

namespace fs = std::filesystem;
using Artifacts = ChatStoreTest;

const ChatSessionArtifact* find(const std::vector<ChatSessionArtifact>& list, std::string_view path_suffix) {
  for (const auto& a : list)
    if (a.path.ends_with(path_suffix)) return &a;
  return nullptr;
}

TEST(ArtifactCandidates, KeysJunkAndMimeTypes) {
  std::vector<ChatSessionArtifact> list;
  std::set<std::string> seen;
  for (const char* raw : {" \"/a/b/Plan.MD\" ", "./a/b/Plan.MD", "a\\b\\c.tar.gz", "x/Thumbs.db", "/.DS_Store",
                          "/ab", "'a/b/Plan.MD'"})
    push_artifact_candidate_with_kind(list, seen, raw, "t", "话题", std::nullopt);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "话题:a/b/Plan.MD");
  EXPECT_EQ(list[0].path, "/a/b/Plan.MD");
  EXPECT_EQ(list[0].title, "Plan.MD");
  EXPECT_EQ(list[0].mime_type, "text/markdown");
  EXPECT_EQ(list[1].id, "话题:a/b/c.tar.gz");
  EXPECT_EQ(list[1].path, "a\\b\\c.tar.gz");
  EXPECT_EQ(list[1].mime_type, std::nullopt);
  const Json j = to_json(list[0]);
  EXPECT_EQ(j.dump(), R"({"id":"话题:a/b/Plan.MD","title":"Plan.MD","path":"/a/b/Plan.MD","openPath":null,)"
                      R"("exists":false,"kind":null,"mimeType":"text/markdown","source":"话题","createdAt":"t",)"
                      R"("modifiedAt":null})");
}

TEST(ArtifactCandidates, JsonWalkVisitsOnlyPathKeysInKeyOrder) {
  std::vector<ChatSessionArtifact> list;
  std::set<std::string> seen;
  const Json meta = Json::parse(R"({"url":"https://e.com/z","note":"/n/skip.md",
      "attachedDocs":[{"path":"d/one.md"},{"name":"d/no.md"}],"absolutePath":"/abs/two.md","path":"nope"})");
  collect_artifact_candidates_from_json_walk(meta, list, seen, std::nullopt, "消息");
  std::vector<std::string> paths;
  for (const auto& a : list) paths.push_back(a.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/abs/two.md", "d/one.md", "https://e.com/z"}));
}

TEST_F(Artifacts, PathsOutsideEveryRootStayListedWithoutOpenPath) {
  const fs::path outside = env_.root() / "outside";
  for (const char* name : {"secret.md", "b.docx", "c.txt", "n.md", "linked.md"})
    kyv::testing::write_file(outside / name, "x");
  const fs::path lib = env_.root() / "library";
  set_library_root(lib);
  kyv::testing::write_file(lib / "notes" / "plan.md", "p");
  fs::create_symlink(outside / "linked.md", lib / "link.md");

  const std::string text = fmt::format("see {0} and /notes/plan.md, /notes/plan.md again, /link.md",
                                       (outside / "secret.md").string());
  const Json meta = {{"path", (outside / "b.docx").string()},
                     {"absolutePath", (outside / "c.txt").string()},
                     {"note", (outside / "n.md").string()}};
  append("s", 1, "user", text, meta.dump(), "2025-01-01T00:00:00Z");

  auto list = chat_session_list_artifacts_impl(app_, "s", true);
  ASSERT_TRUE(list) << list.error();
  for (const char* name : {"secret.md", "b.docx", "c.txt", "link.md"}) {
    const auto* a = find(*list, name);
    ASSERT_TRUE(a) << name;
    EXPECT_EQ(a->open_path, std::nullopt) << name;
    EXPECT_FALSE(a->exists) << name;
    EXPECT_EQ(a->modified_at, std::nullopt) << name;
  }
  EXPECT_EQ(find(*list, "secret.md")->source, "话题");
  EXPECT_EQ(find(*list, "b.docx")->source, "消息");
  EXPECT_EQ(find(*list, "/n.md"), nullptr);

  const auto* plan = find(*list, "plan.md");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->id, "话题:notes/plan.md");
  EXPECT_EQ(plan->open_path, (lib / "notes" / "plan.md").string());
  EXPECT_EQ(plan->created_at, "2025-01-01T00:00:00Z");  // the message time stays
  EXPECT_TRUE(plan->modified_at);
  size_t plans = 0;
  for (const auto& a : *list) plans += a.path.ends_with("plan.md");
  EXPECT_EQ(plans, 1u);
}

TEST_F(Artifacts, AiWritesThreadFilesAndMergeByScore) {
  const fs::path data = env_.app_data();
  kyv::testing::write_file(data / "system-library" / "AIGC" / "writes" / "r.md", "r");
  kyv::testing::write_file(data / "vault" / "ai-writes" / "s" / "out.md", "o");
  ASSERT_TRUE(record_chat_session_aigc_write(app_, "s", "system-library/AIGC/writes/r.md"));
  append("s", 1, "assistant", "done", R"({"path":"AIGC/writes/r.md"})");
  update_hooks([](ChatStoreHooks& h) {
    h.resolve_outbound_thread_id = [](const AppHandle&, const std::string&) -> Result<std::optional<std::string>> {
      return std::optional<std::string>("feishu:c1:chat");
    };
  });
  auto inbox = system_vault::vault_chat_inbox_dir(app_, "feishu:c1:chat");
  ASSERT_TRUE(inbox) << inbox.error();
  kyv::testing::write_file(*inbox / "got.png", "g");

  auto list = chat_session_list_artifacts_impl(app_, "s", true);
  ASSERT_TRUE(list) << list.error();
  const auto* written = find(*list, "r.md");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->source, "AI 写入");  // scores higher than the message's copy
  EXPECT_EQ(written->kind, "ai-write");
  EXPECT_TRUE(written->exists);
  size_t copies = 0;
  for (const auto& a : *list) copies += a.path.ends_with("r.md");
  EXPECT_EQ(copies, 1u);

  const auto* out = find(*list, "out.md");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->path, "vault/ai-writes/s/out.md");
  EXPECT_TRUE(out->created_at);  // from the file's time
  const auto* got = find(*list, "got.png");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, "inbox");
  EXPECT_EQ(got->source, "入站文件");
  EXPECT_EQ(got->mime_type, "image/png");

  // Without the scan the message's path is not looked at, and a broken
  // message table cannot fail the listing.
  auto c = conn();
  ASSERT_TRUE(c.exec("ALTER TABLE chat_sessions RENAME TO chat_sessions_gone"));
  auto unscanned = chat_session_list_artifacts_impl(app_, "s", false);
  ASSERT_TRUE(unscanned) << unscanned.error();
  EXPECT_EQ(unscanned->size(), 3u);
  EXPECT_FALSE(chat_session_list_artifacts_impl(app_, "s", true));
}

}  // namespace
}  // namespace kyv::chat_store::testing
