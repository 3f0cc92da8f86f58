#include "doc_store/documents.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "doc_store/library_root.h"
#include "doc_store/paths.h"
#include "fixture.h"
#include "trash/trash.h"

namespace kyv::doc_store {
namespace {

namespace fs = std::filesystem;
using kyv::testing::read_file;
using kyv::testing::write_file;
using testing::item_paths;
using testing::StoreTest;

class DocumentsTest : public StoreTest {
 protected:
  void SetUp() override { init_with_library(); }
  fs::path lib(const std::string& rel) const { return library() / rel; }
  fs::path trash_files() const { return trash::home_trash_dir() / "files"; }
};

TEST_F(DocumentsTest, ListingFiltersSortsAndHidesDerived) {
  write_file(lib("B.md"), "");
  write_file(lib("a.md"), "");
  write_file(lib(".notes.md"), "");
  write_file(lib("archive.zip"), "");
  write_file(lib("Z/x.md"), "");
  write_file(lib("KYV/derived/x.md"), "");
  write_file(lib("KYV/other.md"), "");
  auto root = document_list(*state_, std::nullopt);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(item_paths(*root), (std::vector<std::string>{"KYV/", "Z/", "a.md", "B.md"}));
  auto kyv = document_list(*state_, std::string("KYV"));
  ASSERT_TRUE(kyv);
  EXPECT_EQ(item_paths(*kyv), (std::vector<std::string>{"KYV/other.md"}));
  EXPECT_TRUE(document_list(*state_, std::string("missing"))->empty());
  EXPECT_EQ(document_list(*state_, (env_.root() / "shell-data").string()).error(), "相对路径非法");
  EXPECT_EQ(to_json(DocItem{"a/b.md", "b.md", false}).dump(), R"({"path":"a/b.md","name":"b.md","is_dir":false})");
}

TEST_F(DocumentsTest, NoLibraryRootIsRefused) {
  state_->library_path.reset();
  EXPECT_EQ(document_read(*state_, "a.md").error(), "未设置库路径");
  EXPECT_EQ(document_list(*state_, std::nullopt).error(), "未设置库路径");
  EXPECT_EQ(comments_read(*state_, "a.md").error(), "未设置库路径");
}

TEST_F(DocumentsTest, WriteCreatesFoldersRecordsRecentAndNormalisesMarkdownOnly) {
  update_hooks([](Hooks& h) { h.normalize_markdown_for_disk = [](std::string_view t) { return "N:" + std::string(t); }; });
  ASSERT_TRUE(document_write(app_, *state_, "new/sub/a.MD", "x"));
  ASSERT_TRUE(document_write(app_, *state_, "b.txt", "x"));
  EXPECT_EQ(read_file(lib("new/sub/a.MD")), "N:x");
  EXPECT_EQ(read_file(lib("b.txt")), "x");
  EXPECT_EQ(*document_read(*state_, "new/sub/a.MD"), "N:x");
  auto c = db_conn(app_);
  EXPECT_EQ(**c->query_text("SELECT base_path FROM library_recent_files WHERE rel_path = 'new/sub/a.MD'"),
            fs::canonical(library()).string());
  // Nothing but the documents is left in the folders.
  for (const auto& e : fs::recursive_directory_iterator(library()))
    EXPECT_EQ(e.path().filename().string().find(".kyvtmp"), std::string::npos) << e.path();
}

TEST_F(DocumentsTest, WriteKeepsModeAndWritesThroughLinks) {
  write_file(lib("real.md"), "old");
  fs::permissions(lib("real.md"), fs::perms(0640), fs::perm_options::replace);
  fs::create_symlink("real.md", lib("link.md"));
  ASSERT_TRUE(document_write(app_, *state_, "link.md", "new"));
  EXPECT_TRUE(fs::is_symlink(lib("link.md")));
  EXPECT_EQ(read_file(lib("real.md")), "new");
  struct stat st;
  ASSERT_EQ(::stat(lib("real.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(DocumentsTest, FailedWriteLeavesTheOldContent) {
  write_file(lib("keep.md"), "old");
  // A file size limit makes the write fail part-way, for any user.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = document_write(app_, *state_, "keep.md", std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error 27)"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(lib("keep.md")), "old");
  for (const auto& e : fs::directory_iterator(library()))
    EXPECT_EQ(e.path().filename().string().find(".kyvtmp"), std::string::npos) << e.path();
}

TEST_F(DocumentsTest, ReadTexts) {
  EXPECT_EQ(document_read(*state_, "missing.md").error(), "文件不存在");
  fs::create_directories(lib("folder"));
  EXPECT_EQ(document_read(*state_, "folder").error(), "文件不存在");
  write_file(lib("doc.pdf"), "%PDF");
  EXPECT_EQ(document_read(*state_, "doc.pdf").error(), kConversionUnavailableText);
  update_hooks([](Hooks& h) {
    h.ensure_derived_markdown_body = [](const fs::path&, const std::string& rel) -> Result<std::string> {
      return "derived " + rel;
    };
  });
  EXPECT_EQ(*document_read(*state_, "doc.pdf"), "derived doc.pdf");
  // Over the limit the conversion is not attempted.
  fs::resize_file(lib("doc.pdf"), 125829121);
  EXPECT_EQ(document_read(*state_, "doc.pdf").error(),
            "文件过大（约 121 MB），超过读取默认上限 120 MB；请分割或缩小后再试。");
  fs::resize_file(lib("doc.pdf"), 125829120);
  EXPECT_TRUE(document_read(*state_, "doc.pdf"));
  EXPECT_EQ(document_read_absolute("rel.md").error(), "需要绝对路径");

  // Only regular files are read: a FIFO or a device neither blocks nor runs
  // without end, and a file over what one answer carries is refused.
  ASSERT_EQ(::mkfifo(lib("pipe.md").c_str(), 0600), 0);
  EXPECT_EQ(document_read(*state_, "pipe.md").error(), "文件不存在");
  EXPECT_EQ(document_read_absolute(lib("pipe.md")).error(), "文件不存在");
  EXPECT_EQ(read_file_base64(lib("pipe.md")).error(), "文件不存在");
  EXPECT_EQ(document_read_absolute("/dev/zero").error(), "文件不存在");
  EXPECT_EQ(read_file_base64("/dev/zero").error(), "文件不存在");
  write_file(lib("huge.md"), "");
  fs::resize_file(lib("huge.md"), (192u << 20) + 1);
  EXPECT_EQ(document_read(*state_, "huge.md").error(), "文件过大: 201326593 字节");
  EXPECT_EQ(document_read_absolute(lib("huge.md")).error(), "文件过大: 201326593 字节");
  EXPECT_EQ(read_file_base64(lib("huge.md")).error(), "文件过大: 201326593 字节");
}

TEST_F(DocumentsTest, RenameMovesCommentsAndReplacesStaleOnes) {
  write_file(lib("plan.md"), "p");
  ASSERT_TRUE(comments_write(*state_, "plan.md", R"([{"c":1}])"));
  EXPECT_TRUE(fs::exists(lib(".plan.md.comments.json")));
  write_file(lib("notes/.plan2.md.comments.json"), "stale");
  ASSERT_TRUE(document_rename(*state_, "plan.md", "notes/plan2.md"));
  EXPECT_EQ(*comments_read(*state_, "notes/plan2.md"), R"([{"c":1}])");
  EXPECT_EQ(*comments_read(*state_, "plan.md"), "[]");
  // A document without comments leaves no stale comments at its new name.
  write_file(lib("x.md"), "");
  write_file(lib(".y.md.comments.json"), "stale");
  ASSERT_TRUE(document_rename(*state_, "x.md", "y.md"));
  EXPECT_EQ(*comments_read(*state_, "y.md"), "[]");
  EXPECT_EQ(document_rename(*state_, "gone.md", "z.md").error(), "源路径不存在");
  EXPECT_EQ(document_rename(*state_, "y.md", "../y.md").error(), "相对路径非法");
}

TEST_F(DocumentsTest, CopyRefusesExistingTargetAndLeavesCommentsBehind) {
  write_file(lib("d/a.md"), "a");
  write_file(lib("d/.a.md.comments.json"), "[1]");
  write_file(lib("other.md"), "o");
  EXPECT_EQ(document_copy(*state_, "d/a.md", "other.md").error(), "目标路径已存在");
  EXPECT_EQ(read_file(lib("other.md")), "o");
  EXPECT_EQ(document_copy(*state_, "nope.md", "n.md").error(), "源路径不存在");
  ASSERT_TRUE(document_copy(*state_, "d/a.md", "e/a.md"));
  EXPECT_EQ(read_file(lib("e/a.md")), "a");
  EXPECT_EQ(*comments_read(*state_, "e/a.md"), "[]");
  // A folder is copied whole, hidden files included.
  ASSERT_TRUE(document_copy(*state_, "d", "d2"));
  EXPECT_EQ(read_file(lib("d2/.a.md.comments.json")), "[1]");
}

TEST_F(DocumentsTest, CopyRefusesAFolderIntoItselfBeforeCreatingAnything) {
  write_file(lib("d/a.md"), "a");
  fs::create_symlink(lib("d"), lib("alias"));
  for (const char* target : {"d/sub", "d/sub/deeper", "alias/sub"}) {
    auto r = document_copy(*state_, "d", target);
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error(), "不能把文件夹复制到其自身内部") << target;
  }
  EXPECT_FALSE(fs::exists(lib("d/sub")));
  // A sibling whose name merely starts with the folder's name is fine.
  ASSERT_TRUE(document_copy(*state_, "d", "d-copy"));
  EXPECT_EQ(read_file(lib("d-copy/a.md")), "a");
  // So is copying one folder into another.
  ASSERT_TRUE(document_copy(*state_, "d-copy", "d/inner"));
  EXPECT_EQ(read_file(lib("d/inner/a.md")), "a");
}

TEST_F(DocumentsTest, CopyKeepsALinkBackUpAsALinkInsteadOfWalkingIt) {
  write_file(lib("loop/a.md"), "a");
  fs::create_symlink(lib("loop"), lib("loop/self"));
  ASSERT_TRUE(document_copy(*state_, "loop", "copy"));
  EXPECT_EQ(read_file(lib("copy/a.md")), "a");
  ASSERT_TRUE(fs::is_symlink(lib("copy/self")));
  EXPECT_EQ(fs::read_symlink(lib("copy/self")), lib("loop"));
}

// Each way a link could carry a document command outside the library.
TEST_F(DocumentsTest, LinksNeverCarryACommandOutsideTheLibrary) {
  const fs::path outside = env_.root() / "outside";
  write_file(outside / "secret.md", "secret");
  write_file(outside / "dir" / "f.md", "f");
  write_file(lib("a.md"), "a");
  write_file(lib("other.md"), "o");

  // A write through a link whose target does not exist yet.
  fs::create_symlink(outside / "x.md", lib("x.md"));
  EXPECT_EQ(document_write(app_, *state_, "x.md", "pwned").error(), "目标路径越界");
  EXPECT_FALSE(fs::exists(outside / "x.md"));

  // A comment side file that is a link.
  fs::create_symlink(outside / "secret.md", lib(".a.md.comments.json"));
  EXPECT_EQ(comments_read(*state_, "a.md").error(), "目标路径越界");
  EXPECT_EQ(comments_write(*state_, "a.md", "[]").error(), "目标路径越界");
  EXPECT_EQ(read_file(outside / "secret.md"), "secret");

  // A folder copy meets links inside it: out of the library they are left
  // out, inside they stay links, and one that would point out from its new
  // place is left out too.
  write_file(lib("d/b/own.md"), "own");
  fs::create_symlink(outside / "dir", lib("d/b/dir-out"));
  fs::create_symlink(outside / "secret.md", lib("d/b/file-out.md"));
  fs::create_symlink("../../other.md", lib("d/b/up-two.md"));
  fs::create_symlink("own.md", lib("d/b/sibling.md"));
  ASSERT_TRUE(document_copy(*state_, "d/b", "b2"));
  EXPECT_EQ(read_file(lib("b2/own.md")), "own");
  EXPECT_FALSE(fs::exists(lib("b2/dir-out")) || fs::is_symlink(lib("b2/dir-out")));
  EXPECT_FALSE(fs::exists(lib("b2/file-out.md")) || fs::is_symlink(lib("b2/file-out.md")));
  EXPECT_FALSE(fs::is_symlink(lib("b2/up-two.md")));  // would lead above the library
  ASSERT_TRUE(fs::is_symlink(lib("b2/sibling.md")));
  EXPECT_EQ(fs::read_symlink(lib("b2/sibling.md")), "own.md");
}

TEST_F(DocumentsTest, NulInAPathIsRefusedNotCut) {
  using namespace std::string_literals;
  write_file(lib("a.md"), "a");
  EXPECT_EQ(document_write(app_, *state_, "evil.sh\0.md"s, "x").error(), "相对路径非法");
  EXPECT_FALSE(fs::exists(lib("evil.sh")));
  EXPECT_EQ(document_delete(app_, *state_, "a.md\0.bak"s).error(), "相对路径非法");
  EXPECT_TRUE(fs::exists(lib("a.md")));
  EXPECT_EQ(comments_write(*state_, "a.md\0x"s, "[]").error(), "相对路径非法");
  EXPECT_EQ(document_write_absolute(app_, lib("b.md").string() + "\0.txt"s, "x").error(), "相对路径非法");
  EXPECT_EQ(document_read_absolute(lib("a.md").string() + "\0.x"s).error(), "相对路径非法");
  EXPECT_FALSE(fs::exists(lib("b.md")));
}

TEST_F(DocumentsTest, StaleWriteTemporariesGoWhenTheRootIsSet) {
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  struct Case {
    std::string rel;
    bool old;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".a.md.0123456789abcdef.kyvtmp", true, true},
      {"sub/deeper/.b.md.fedcba9876543210.kyvtmp", true, true},
      {".c.md.0123456789abcdef.kyvtmp", false, false},  // a write may still be going on
      {".d.md.kyvtmp", true, false},                     // not our pattern
      {"e.md.0123456789abcdef.kyvtmp", true, false},     // not hidden
      {".f.md.0123456789ABCDEF.kyvtmp", true, false},    // not our digits
      {"notes.md", true, false},
  };
  for (const auto& c : cases) {
    write_file(lib(c.rel), "partial");
    if (c.old) fs::last_write_time(lib(c.rel), two_hours_ago);
  }
  // Behind a link lies someone else's folder.
  write_file(env_.root() / "elsewhere" / ".g.md.0123456789abcdef.kyvtmp", "theirs");
  fs::last_write_time(env_.root() / "elsewhere" / ".g.md.0123456789abcdef.kyvtmp", two_hours_ago);
  fs::create_symlink(env_.root() / "elsewhere", lib("linked"));

  ASSERT_TRUE(set_library_path(app_, *state_, library().string()));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(lib(cases[1].rel)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& c : cases) EXPECT_EQ(fs::exists(lib(c.rel)), !c.removed) << c.rel;
  EXPECT_TRUE(fs::exists(env_.root() / "elsewhere" / ".g.md.0123456789abcdef.kyvtmp"));
}

TEST_F(DocumentsTest, DeleteMovesToTheTrashWithItsComments) {
  write_file(lib("notes/gone.md"), "bye");
  write_file(lib("notes/.gone.md.comments.json"), "[]");
  ASSERT_TRUE(document_delete(app_, *state_, "  notes/gone.md "));
  EXPECT_FALSE(fs::exists(lib("notes/gone.md")));
  EXPECT_FALSE(fs::exists(lib("notes/.gone.md.comments.json")));
  EXPECT_EQ(read_file(trash_files() / "gone.md"), "bye");
  auto info = read_file(trash::home_trash_dir() / "info" / "gone.md.trashinfo");
  EXPECT_NE(info.find("Path=" + trash::encode_trash_path(fs::canonical(library()).string() + "/notes/gone.md")),
            std::string::npos)
      << info;
  EXPECT_TRUE(document_delete(app_, *state_, "notes/gone.md"));  // missing: success
  write_file(lib("full/x.md"), "x");
  ASSERT_TRUE(document_delete(app_, *state_, "full"));
  EXPECT_TRUE(fs::exists(trash_files() / "full" / "x.md"));
  EXPECT_EQ(document_delete(app_, *state_, "   ").error(), "相对路径非法");
  EXPECT_TRUE(fs::exists(library()));
}

TEST_F(DocumentsTest, DeleteOfSystemSpacePathsAndPlainLibraryPaths) {
  auto writes = env_.app_data() / "system-library" / "AIGC" / "writes";
  write_file(writes / "s1" / "r.md", "ai");
  write_file(lib("s1/r.md"), "mine");
  std::vector<fs::path> unindexed;
  update_hooks([&](Hooks& h) {
    h.remove_index_after_delete = [&](const AppHandle&, const fs::path& p) { unindexed.push_back(p); };
  });
  // A plain library path never reaches into the AI-writes folder.
  ASSERT_TRUE(document_delete(app_, *state_, "s1/r.md"));
  EXPECT_TRUE(fs::exists(writes / "s1" / "r.md"));
  EXPECT_FALSE(fs::exists(lib("s1/r.md")));
  ASSERT_TRUE(document_delete(app_, *state_, "./AIGC/writes/s1/r.md"));
  EXPECT_FALSE(fs::exists(writes / "s1" / "r.md"));
  ASSERT_EQ(unindexed.size(), 1u);
}

TEST_F(DocumentsTest, MoveBetweenRootsChecksBothSides) {
  auto other = env_.root() / "other-root";
  fs::create_directories(other);
  write_file(lib("m.md"), "m");
  write_file(lib(".m.md.comments.json"), "[2]");
  EXPECT_EQ(document_move_between_library_roots(library(), "", other, "m.md").error(), "路径不能为空");
  EXPECT_EQ(document_move_between_library_roots(library(), "m.md", other, "../m.md").error(), "相对路径非法");
  EXPECT_EQ(document_move_between_library_roots(library(), "m.md", other / "nope", "m.md").error(), "无效的库根路径");
  fs::create_symlink(env_.root(), other / "up");
  EXPECT_EQ(document_move_between_library_roots(library(), "m.md", other, "up/m.md").error(), "目标路径越界");
  ASSERT_TRUE(document_move_between_library_roots(library(), "m.md", other, "in/m.md"));
  EXPECT_EQ(read_file(other / "in/m.md"), "m");
  EXPECT_EQ(read_file(other / "in/.m.md.comments.json"), "[2]");
  EXPECT_FALSE(fs::exists(lib("m.md")));
  write_file(lib("m.md"), "again");
  EXPECT_EQ(document_move_between_library_roots(library(), "m.md", other, "in/m.md").error(), "目标已存在");
}

TEST_F(DocumentsTest, AtBaseWritesStayInsideTheBase) {
  auto base = env_.root() / "base";
  fs::create_directories(base);
  fs::create_directories(env_.root() / "elsewhere");
  fs::create_symlink(env_.root() / "elsewhere", base / "out");
  EXPECT_EQ(document_write_at_base(app_, base, "../x.md", "x").error(), "相对路径非法");
  EXPECT_EQ(document_write_at_base(app_, base, "", "x").error(), "路径不能为空");
  EXPECT_EQ(document_write_at_base(app_, base, "out/x.md", "x").error(), "目标路径越界");
  EXPECT_EQ(document_write_at_base(app_, base / "none", "x.md", "x").error(), "无效的库根路径");
  ASSERT_TRUE(document_write_at_base(app_, base, "deep/x.md", "x"));
  EXPECT_EQ(read_file(base / "deep/x.md"), "x");
  EXPECT_EQ(document_list_at_base((base / "deep/x.md").string(), std::nullopt).error(), "路径不是目录");
}

TEST_F(DocumentsTest, MetadataAndBase64) {
  write_file(lib("t.md"), "t");
  auto m = document_file_metadata(*state_, "t.md");
  ASSERT_TRUE(m && *m);
  EXPECT_EQ(**m, file_mtime_ms(lib("t.md")));
  EXPECT_EQ(metadata_json(*m).dump(), fmt::format(R"({{"mtime_ms":{}}})", **m));
  EXPECT_EQ(*document_file_metadata(*state_, "missing.md"), std::nullopt);
  EXPECT_EQ(metadata_json(std::nullopt), Json(nullptr));
  EXPECT_EQ(document_file_metadata_absolute("t.md").error(), "需要绝对路径");

  write_file(lib("empty.bin"), "");
  EXPECT_EQ(*read_file_base64(lib("empty.bin")), "");
  ASSERT_TRUE(write_file_base64(lib("hi.bin"), "aGk="));
  EXPECT_EQ(read_file(lib("hi.bin")), "hi");
  EXPECT_FALSE(write_file_base64(lib("bad.bin"), "aGk"));
  EXPECT_FALSE(fs::exists(lib("bad.bin")));
}

TEST_F(DocumentsTest, OpenPathResolution) {
  auto writes = env_.app_data() / "vault" / "ai-writes" / "s1";
  write_file(writes / "report.md", "r");
  write_file(lib("notes/a.md"), "a");
  EXPECT_EQ(resolve_file_open_path(app_, "  ", std::nullopt), std::nullopt);
  EXPECT_EQ(resolve_file_open_path(app_, "report.md", std::string("s1")), (writes / "report.md").string());
  EXPECT_EQ(resolve_file_open_path(app_, "report.md", std::nullopt), std::nullopt);
  EXPECT_EQ(resolve_file_open_path(app_, "./notes/a.md", std::nullopt), (library() / "notes/a.md").string());
  write_file(env_.root() / "beside.md", "b");
  EXPECT_EQ(resolve_file_open_path(app_, "notes/../../beside.md", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kyv::doc_store
