// Namespace keys and which requests may see an item.
#include <gtest/gtest.h>

#include "memory/namespace.h"

namespace kyv::memory {
namespace {

TEST(MemoryNamespaceParse, KeysRoundTripAndKeepInnerBlanks) {
  struct Case {
    const char* key;
    MemoryNamespace expected;
    const char* written;
  };
  const Case cases[] = {
      {"owner", MemoryNamespace::owner(), "owner"},
      {"  session/abc \n", MemoryNamespace::session("abc"), "session/abc"},
      {"session/ a", MemoryNamespace::session(" a"), "session/ a"},
      {"thread/t1", MemoryNamespace::thread("t1"), "thread/t1"},
      {"channel/feishu/c9", MemoryNamespace::channel("feishu", "c9"), "channel/feishu/c9"},
      {"peer/wechat/u 1", MemoryNamespace::peer("wechat", "u 1"), "peer/wechat/u 1"},
      {"task/task-1-2", MemoryNamespace::task("task-1-2"), "task/task-1-2"},
      {"project/项目", MemoryNamespace::project("项目"), "project/项目"},
  };
  for (const auto& c : cases) {
    auto parsed = MemoryNamespace::parse(c.key);
    ASSERT_TRUE(parsed) << c.key << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.key;
    EXPECT_EQ(parsed->as_key(), c.written) << c.key;
  }
}

TEST(MemoryNamespaceParse, RefusalsCarryTheirTexts) {
  struct Case {
    const char* key;
    const char* error;
  };
  const Case cases[] = {
      {"", "namespace 为空"},
      {" \u3000 ", "namespace 为空"},
      {"session/a/", "namespace 含空段: session/a/"},
      {"/owner", "namespace 含空段: /owner"},
      {"peer//x", "namespace 含空段: peer//x"},
      {"session/ /x", "namespace 含空段: session/ /x"},
      {"owner/x", "namespace 段数不匹配 kind=owner: owner/x"},
      {"peer/wechat", "namespace 段数不匹配 kind=peer: peer/wechat"},
      {"Session/a", "未知 namespace kind=Session: Session/a"},
      {" user/a ", "未知 namespace kind=user: user/a"},
  };
  for (const auto& c : cases) {
    auto parsed = MemoryNamespace::parse(c.key);
    ASSERT_FALSE(parsed) << c.key;
    EXPECT_EQ(parsed.error(), c.error) << c.key;
  }
}

TEST(MemoryNamespaceParse, MemberWithSlashDoesNotParseBack) {
  const auto key = MemoryNamespace::task("a/b").as_key();
  EXPECT_EQ(key, "task/a/b");
  auto parsed = MemoryNamespace::parse(key);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "namespace 段数不匹配 kind=task: task/a/b");
}

TEST(MemoryNamespaceVisibility, OnlyMatchingMembersAreVisible) {
  RequestContext session_only;
  session_only.session_id = "s1";
  RequestContext with_peer;
  with_peer.peer = std::make_pair(std::string("wechat"), std::string("u1"));
  with_peer.task_id = "t1";

  struct Case {
    MemoryNamespace ns;
    const RequestContext* context;
    bool visible;
  };
  const Case cases[] = {
      {MemoryNamespace::owner(), &session_only, true},
      {MemoryNamespace::session("s1"), &session_only, true},
      {MemoryNamespace::session("S1"), &session_only, false},
      {MemoryNamespace::task("s1"), &session_only, false},
      {MemoryNamespace::thread("s1"), &session_only, false},
      {MemoryNamespace::channel("s1", "s1"), &session_only, false},
      {MemoryNamespace::peer("wechat", "u1"), &session_only, false},
      {MemoryNamespace::project("s1"), &session_only, false},
      {MemoryNamespace::peer("wechat", "u1"), &with_peer, true},
      {MemoryNamespace::peer("u1", "wechat"), &with_peer, false},
      {MemoryNamespace::task("t1"), &with_peer, true},
      {MemoryNamespace::session("s1"), &with_peer, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ns.visible_in(*c.context), c.visible) << c.ns.as_key();
}

}  // namespace
}  // namespace kyv::memory
