// Reading the question's context records from JSON, object and array form.
#include <gtest/gtest.h>

#include "core/decode.h"
#include "vector_store/question_context.h"

namespace kyv::vector_store {
namespace {

template <class T>
std::string error_of(const char* json) {
  auto r = decode::decode_text<T>(json);
  return r ? std::string("ok") : r.error();
}

TEST(QuestionRecords, ChatTurnsReadWithOptionalsAndRefuseWrongShapes) {
  auto turn = decode::decode_text<RagChatTurn>(R"({"role":"user","content":"hi","id":7})");
  ASSERT_TRUE(turn) << turn.error();
  EXPECT_FALSE(turn->image_urls);
  EXPECT_FALSE(turn->sent_at);
  auto nulls = decode::decode_text<RagChatTurn>(R"({"role":"user","content":"hi","imageUrls":null,"sentAt":null})");
  ASSERT_TRUE(nulls);
  auto array = decode::decode_text<RagChatTurn>(R"(["assistant","a",["u"],"2026-01-01T00:00:00Z"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->image_urls, std::vector<std::string>{"u"});

  struct Case {
    std::string error;
    const char* json;
  };
  const Case cases[] = {
      {"missing field `content`", R"({"role":"user"})"},
      {"invalid type: null, expected a string", R"({"role":"user","content":null})"},
      {"duplicate field `role`", R"({"role":"user","role":"x","content":"c"})"},
      {"invalid length 2, expected struct RagChatTurn with 4 elements", R"(["user","c"])"},
      {"invalid length 5, expected fewer elements in array", R"(["user","c",null,null,1])"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<RagChatTurn>(c.json), c.error) << c.json;
}

TEST(QuestionRecords, IntegersAreSigned32BitWholeNumbers) {
  EXPECT_EQ(error_of<DocOutlineEntry>(R"({"id":"h1","pos":-5,"level":2,"text":"标题"})"), "ok");
  EXPECT_EQ(error_of<DocOutlineEntry>(R"({"id":"h1","pos":3000000000,"level":2,"text":"t"})"),
            "invalid value: integer `3000000000`, expected i32");
  EXPECT_EQ(error_of<DocOutlineEntry>(R"({"id":"h1","pos":"1","level":2,"text":"t"})"),
            R"(invalid type: string "1", expected i32)");
  EXPECT_EQ(error_of<DocOutlineEntry>(R"({"id":"h1","pos":3.0,"level":2,"text":"t"})"),
            "invalid type: floating point `3.0`, expected i32");
  EXPECT_EQ(error_of<DocBlockEntry>(R"([4,"段落"])"), "ok");
  EXPECT_EQ(error_of<DocBlockEntry>(R"({"preview":"p"})"), "missing field `index`");
}

TEST(QuestionRecords, BackgroundDocumentsIntentsAndCursorContext) {
  auto doc = decode::decode_text<RagBackgroundDoc>(R"(["notes/a.md","正文"])");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->path, "notes/a.md");
  EXPECT_EQ(doc->content, "正文");
  EXPECT_EQ(error_of<RagBackgroundDoc>(R"(["only"])"), "invalid length 1, expected struct RagBackgroundDoc with 2 elements");
  EXPECT_EQ(error_of<RagBackgroundDoc>(R"(["a","b","c"])"),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(error_of<RagBackgroundDoc>(R"({"path":"关注上下文","content":""})"), "ok");

  auto intent = decode::decode_text<RagCollaborationIntent>(R"({"mentionedRoleIds":["writer"]})");
  ASSERT_TRUE(intent);
  EXPECT_EQ(intent->mentioned_role_ids, std::vector<std::string>{"writer"});
  EXPECT_TRUE(intent->unknown_mention_tokens.empty());
  EXPECT_EQ(error_of<RagCollaborationIntent>("{}"), "ok");
  EXPECT_EQ(error_of<RagCollaborationIntent>(R"({"mentionedRoleIds":null})"),
            "invalid type: null, expected a sequence");

  for (const char* accepted : {"{}", R"({"a":1,"b":[2]})", "[]"}) EXPECT_EQ(error_of<CursorContext>(accepted), "ok");
  EXPECT_EQ(error_of<CursorContext>(R"("x")"), R"(invalid type: string "x", expected struct CursorContext)");
  EXPECT_NE(error_of<CursorContext>("[1]"), "ok");
  EXPECT_NE(error_of<CursorContext>("3"), "ok");
}

}  // namespace
}  // namespace kyv::vector_store
