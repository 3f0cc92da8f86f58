#include <gtest/gtest.h>

#include <fstream>

#include "fixture.h"
#include "library_fs/reading.h"
#include "support/documents/document_fixtures.h"

namespace kyv::library_fs_testing {
namespace {

using namespace kyv::agent::library_fs;

std::string text_of(const Result<std::string>& r) { return r ? *r : "error: " + r.error(); }

// `n` characters: CJK when `wide`, else ASCII.
std::string chars(std::size_t n, bool wide = true) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += wide ? "字" : "a";
  return out;
}

std::string continue_footer(std::size_t total, std::size_t from, std::size_t to) {
  return fmt::format("\n\n---\n（文件共 {} 字，已读取第 {}–{} 字。续读：再次 Fr 同一 p，off={}。）", total, from, to, to);
}
std::string end_footer(std::size_t total) { return fmt::format("\n\n---\n（文件共 {} 字，已读至末尾。）", total); }

class ReadingTest : public LibraryFsTest {
 protected:
  std::string read(std::string_view path, std::uint64_t offset = 0) {
    return text_of(agent_fs_read(app_, path, offset, std::nullopt));
  }
};

TEST_F(ReadingTest, PagesOfEightThousandCharactersWithFooters) {
  write_file(library_ / "long.md", chars(20000));
  write_file(library_ / "exact.md", chars(8000, false));
  write_file(library_ / "empty.md", "");
  const std::string image = "![x](data:image/png;base64," + std::string(100, 'A') + ")";
  write_file(library_ / "pic.md", "前" + image + "后" + chars(8000, false));
  const std::vector<std::tuple<std::string, std::uint64_t, std::string>> cases = {
      {"long.md", 0, chars(8000) + continue_footer(20000, 1, 8000)},
      {"long.md", 8000, chars(8000) + continue_footer(20000, 8001, 16000)},
      {"long.md", 16000, chars(4000) + end_footer(20000)},
      {"exact.md", 0, chars(8000, false)},
      {"exact.md", 5, chars(7995, false) + end_footer(8000)},
      {"exact.md", 9000, end_footer(8000)},
      {"empty.md", 3, ""},
  };
  for (const auto& [path, offset, expected] : cases) EXPECT_EQ(read(path, offset), expected) << path << "@" << offset;
  const std::size_t total = 2 + image.size() + 8000;
  EXPECT_EQ(read("pic.md"), "前[图片]后" + chars(8000 - 2 - image.size(), false) + continue_footer(total, 1, 8000));
}

TEST_F(ReadingTest, EntityCardsKindsAndMissingFiles) {
  write_file(library_ / "memory" / "entities" / "x.JSON", "");
  write_file(library_ / "notes" / "entities" / "x.json", "");
  write_file(library_ / "report.HTML", "<p>x</p>");
  write_file(library_ / "page.htm", "<p>x</p>");
  write_file(library_ / "pic.svg", "<svg/>");
  write_file(library_ / "Notes.MD", "# 标题");
  write_file(library_ / "bad.txt", std::string("\xff\xfe", 2));
  fs::create_directories(library_ / "a" / "b");
  fs::create_symlink(library_ / "a" / "b" / "gone", library_ / "a" / "b" / "new");  // names nothing
  const std::string hint =
      "error: 实体文件不在知识库目录，不能用 Fr 读取。请改用 entity_search 工具搜索实体（如 query=\"李雷\"），获取 entity_id "
      "后通过 entity_update 写入。";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"memory/entities/李雷.json", hint},
      {"/./memory/entities/李雷.json", hint},
      {"memory/entities/x.JSON", "error: 不支持读取此类型的文件: .json"},
      {"notes/entities/x.json", "error: 不支持读取此类型的文件: .json"},
      {"report.HTML", "error: 不支持读取此类型的文件: .html"},
      {"page.htm", "error: 不支持读取此类型的文件: .htm"},
      {"pic.svg", "error: 不支持读取此类型的文件: .svg"},
      {"Notes.MD", "# 标题"},
      {"bad.txt", "error: 读取文件失败: stream did not contain valid UTF-8"},
      {"a/b", "error: 路径是目录而非文件，请用 Fl 列目录: a/b"},
      {" a/b/new ", "error: 文件不存在: a/b/new。若「new」为目录名，请改用 Fl 列目录。"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(read(path), expected) << path;
  EXPECT_EQ(text_of(load_library_file_full_text(app_, "memory/entities/李雷.json", std::nullopt)),
            "error: 实体文件不在知识库目录，不能用 Fr 读取。请改用 Es。");
  EXPECT_EQ(text_of(load_library_file_full_text(app_, "a/b/new", std::nullopt)), "error: 文件不存在: a/b/new");
  EXPECT_EQ(text_of(load_library_file_full_text(app_, "a/b", std::nullopt)), "error: 路径是目录而非文件，请用 Fl: a/b");
}

TEST_F(ReadingTest, WholeTextLimitAndTheSizeBoundOfPlainFiles) {
  write_file(library_ / "two-million.md", "# H\n" + chars(2000000 - 4, false));
  write_file(library_ / "one-more.md", "# H\n" + chars(2000000 - 3, false));
  EXPECT_EQ(text_of(agent_fs_read_outline(app_, " two-million.md ", std::nullopt)),
            R"({"action":"outline","headings":[{"level":1,"offset":0,"title":"H"}],"path":"two-million.md"})");
  const std::string too_long =
      "error: 文件过长（2000001 字），超过 outline/section 解析上限 2000000 字；请先用 action=read 分段阅读或拆分文件。";
  EXPECT_EQ(text_of(agent_fs_read_outline(app_, "one-more.md", std::nullopt)), too_long);
  EXPECT_EQ(text_of(agent_fs_read_section(app_, "one-more.md", "H", std::nullopt, std::nullopt)), too_long);
  EXPECT_EQ(read("one-more.md", 1999999), "aa" + end_footer(2000001));

  // A sparse file above the bound is refused unread.
  const fs::path huge = library_ / "huge.txt";
  { std::ofstream(huge).put('x'); }
  fs::resize_file(huge, 130ull << 20);
  EXPECT_EQ(read("huge.txt"), "error: 文件超过预览上限（120 MB），当前约 130 MB");
  EXPECT_EQ(text_of(agent_fs_read_outline(app_, "huge.txt", std::nullopt)),
            "error: 文件超过预览上限（120 MB），当前约 130 MB");
}

TEST_F(ReadingTest, OutlinesSectionsAndImageTargets) {
  write_file(library_ / "doc.md",
             "# 报告\n## 背景\n一 ![图](a.png)\n```\n## 背景\n```\n## 背景\n二 ![](data:image/png;base64,AAAA)\n## 2.3 市场\n"
             "![规模](m.png)");
  write_file(library_ / "plain.md", "没有标题\n");
  const std::vector<std::tuple<std::string, std::optional<std::size_t>, std::string>> sections = {
      {"背景", std::nullopt, "（多个同名标题，请传 section_index 指定序号，0-based）\n[0] 背景 (level 2)\n[1] 背景 (level 2)"},
      {"背景", 0, "一 [背景#1-图片-1-图]\n```\n## 背景\n```"},
      {"背景", 1, "二 [背景#2-图片-1]"},
      {"背景", 2, "（多个同名标题，请传 section_index 指定序号，0-based）\nsection_index=2 越界（共 2 个同名标题「背景」）"},
      {"2.3 市场", std::nullopt, "[2.3-图片-1-规模]"},
      {"结论", std::nullopt, "（未找到匹配标题）"},
  };
  for (const auto& [heading, index, expected] : sections)
    EXPECT_EQ(text_of(agent_fs_read_section(app_, "doc.md", heading, index, std::nullopt)), expected) << heading;
  EXPECT_EQ(text_of(agent_fs_read_outline(app_, "doc.md", std::nullopt)),
            R"({"action":"outline","headings":[{"level":1,"offset":0,"title":"报告"},{"level":2,"offset":5,"title":"背景"},)"
            R"({"level":2,"offset":39,"title":"背景"},{"level":2,"offset":79,"title":"2.3 市场"}],"path":"doc.md"})");
  EXPECT_EQ(text_of(agent_fs_read_outline(app_, "plain.md", std::nullopt)), "（无 # ～ ###### 标题结构）");
  // Titles and the path are escaped as JSON strings; other bytes stay as they are.
  write_file(library_ / "odd \"name\".md", "# a\"b\\c\td\x01g\x7f 标题\n");
  EXPECT_EQ(text_of(agent_fs_read_outline(app_, "odd \"name\".md", std::nullopt)),
            "{\"action\":\"outline\",\"headings\":[{\"level\":1,\"offset\":0,\"title\":\"a\\\"b\\\\c\\td\\u0001g\x7f 标题\"}],"
            "\"path\":\"odd \\\"name\\\".md\"}");
  EXPECT_EQ(text_of(agent_fs_read_section(app_, "plain.md", "x", std::nullopt, std::nullopt)), "（未找到匹配标题）");
  EXPECT_EQ(text_of(agent_fs_read_image(app_, " doc.md ", " 2.3-图片-1 ", std::nullopt, std::nullopt)),
            "{\n  \"action\": \"image\",\n  \"image_ref\": \"2.3-图片-1\",\n  \"path\": \"doc.md\",\n  \"target\": \"m.png\"\n}");
  EXPECT_EQ(text_of(agent_fs_read_image(app_, "doc.md", "2.3-图片-2", std::nullopt, std::nullopt)),
            "error: 该节内只有 1 张图片，无法取第 2 张（image_ref=2.3-图片-2）");

  // A file reached through a link leaving the library is never read.
  write_file(outside() / "secret.md", "# 背景\n秘密");
  fs::create_directory_symlink(outside(), library_ / "linked");
  EXPECT_EQ(text_of(agent_fs_read_section(app_, "linked/secret.md", "背景", std::nullopt, std::nullopt)),
            "error: 目标路径越界");
}

TEST_F(ReadingTest, ConvertedDocumentsReadThroughTheConverter) {
  write_file(library_ / "paper.pdf", kyv::test::pdf_with_text({{"Hello converted world"}}));
  const std::string page = read("paper.pdf");
  EXPECT_NE(page.find("Hello converted world"), std::string::npos) << page;
}

TEST_F(ReadingTest, LimitSettingsAreReadAtEveryCall) {
  using agent::get_read_step_max_chars;
  using agent::get_step_section_max_chars;
  store_config([] {
    auto config = ai_config::testing::one_endpoint_config("http://127.0.0.1:9");
    config.routing.chat.context_window_k = 40;
    return config;
  }());
  EXPECT_EQ(get_read_step_max_chars(app_), 10000u);
  const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> cases = {
      {"0", 100, 100}, {" +200 ", 200, 200}, {"2000000", 1000000, 500000}, {"-5", 10000, 10000},
      {"abc", 10000, 10000}, {"+", 10000, 10000}, {"5k", 10000, 10000},
  };
  for (const auto& [value, step, section] : cases) {
    store_setting("plan_read_step_max_chars", value);
    store_setting("plan_read_step_section_max_chars", value);
    EXPECT_EQ(get_read_step_max_chars(app_), step) << value;
    EXPECT_EQ(get_step_section_max_chars(app_), section) << value;
  }
  store_setting("plan_read_step_max_chars", "5000");
  store_setting("plan_read_step_section_max_chars", "");
  EXPECT_EQ(get_step_section_max_chars(app_), 5000u);
  store_setting("plan_read_step_max_chars", "");
  store_config([] {
    auto config = ai_config::testing::one_endpoint_config("http://127.0.0.1:9");
    config.routing.chat.context_window_k = 100;
    return config;
  }());
  EXPECT_EQ(get_read_step_max_chars(app_), 16000u);
}

}  // namespace
}  // namespace kyv::library_fs_testing
