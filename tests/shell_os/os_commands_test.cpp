// The OS commands through the router, with stub `xdg-open` and `gdbus` first
// on PATH: each stub logs its arguments, one call per line, fields joined by
// "|".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/router.h"
#include "shell_os/commands.h"
#include "support/temp_env.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;
using testing::TempEnv;

class OsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_os::register_commands(router);
    bin = env.root() / "bin";
    log = env.root() / "calls.log";
    for (const char* name : {"xdg-open", "gdbus"}) {
      stub(name, fmt::format("#!/bin/sh\n"
                             "line='{}'\n"
                             "for a in \"$@\"; do line=\"$line|$a\"; done\n"
                             "printf '%s\\n' \"$line\" >> '{}'\n"
                             "exit ${{STUB_{}_STATUS:-0}}\n",
                             name, log.string(), name[0] == 'g' ? "GDBUS" : "OPEN"));
    }
    const char* path = std::getenv("PATH");
    env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    files = fs::canonical(env.root()) / "files";
    fs::create_directories(files);
  }

  void stub(const std::string& name, const std::string& script) {
    testing::write_file(bin / name, script);
    fs::permissions(bin / name, fs::perms::owner_all);
  }

  commands::Answer invoke(const std::string& name, Json args) {
    commands::Call call;
    call.command = name;
    call.payload = std::move(args);
    return router.invoke_here(std::move(call));
  }

  // The calls logged since the last look.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    if (!fs::exists(log)) return out;
    std::string text = testing::read_file(log);
    fs::remove(log);
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  fs::path file(const std::string& name, const std::string& content, bool executable = false) {
    fs::path path = files / name;
    testing::write_file(path, content);
    if (executable) fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    return path;
  }

  using Calls = std::vector<std::string>;
  TempEnv env;
  fs::path bin, log, files;
  ManagedStates states;
  commands::Router router{nullptr, &states};
};

TEST_F(OsCommandsTest, OpenInOsOpensDocumentsAndRevealsPrograms) {
  fs::path doc = file("notes.md", "# hi");
  fs::create_directory_symlink(files, env.root() / "link");
  fs::create_directories(files / "folder");
  struct Case {
    std::string name, path;
    Calls expected;
  };
  const std::string parent = "xdg-open|" + files.string();
  const Case cases[] = {
      {"document", doc.string(), {"xdg-open|" + doc.string()}},
      {"through a symbolic link", (env.root() / "link" / "notes.md").string(), {"xdg-open|" + doc.string()}},
      {"folder", (files / "folder").string(), {"xdg-open|" + (files / "folder").string()}},
      {"missing path passed as received", "no/such file.md", {"xdg-open|no/such file.md"}},
      {"never read as an option", "--help", {"xdg-open|./--help"}},
      {"script without execute bit", file("plain.sh", "#!/bin/sh\necho\n").string(),
       {"xdg-open|" + (files / "plain.sh").string()}},
      {"executable script", file("run.sh", "#!/bin/sh\necho\n", true).string(), {parent}},
      {"executable ELF", file("tool", std::string("\x7f" "ELF\x02\x01", 6), true).string(), {parent}},
      {"desktop entry", file("evil.desktop", "[Desktop Entry]\nExec=rm -rf ~\n").string(), {parent}},
      {"AppImage", file("App.AppImage", "data").string(), {parent}},
  };
  for (const auto& c : cases) {
    auto answer = invoke("open_in_os", {{"path", c.path}});
    EXPECT_TRUE(answer.ok) << c.name << ": " << answer.value;
    EXPECT_TRUE(answer.value.is_null()) << c.name;
    EXPECT_EQ(calls(), c.expected) << c.name;
  }
}

TEST_F(OsCommandsTest, ShowInFolderUsesTheFileManagerWhenTheBusAnswers) {
  fs::path doc = file("it's a file.md", "x");
  fs::create_directories(files / "sub dir");
  const std::string show_items =
      "gdbus|call|--session|--timeout|5|--dest|org.freedesktop.FileManager1|--object-path|"
      "/org/freedesktop/FileManager1|--method|org.freedesktop.FileManager1.ShowItems|";
  const std::string uri = "file://" + files.string() + "/it%27s%20a%20file.md";

  // No session bus: the containing folder opens; the bus is not tried.
  EXPECT_TRUE(invoke("show_in_folder", {{"path", doc.string()}}).ok);
  EXPECT_EQ(calls(), Calls{"xdg-open|" + files.string()});

  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  EXPECT_TRUE(invoke("show_in_folder", {{"path", doc.string()}}).ok);
  EXPECT_EQ(calls(), Calls{show_items + "['" + uri + "']|''"});

  // A folder opens itself.
  EXPECT_TRUE(invoke("show_in_folder", {{"path", (files / "sub dir").string()}}).ok);
  EXPECT_EQ(calls(), Calls{"xdg-open|" + (files / "sub dir").string()});

  // The file manager does not answer: fall back to the folder.
  env.set("STUB_GDBUS_STATUS", "1");
  auto answer = invoke("show_in_folder", {{"path", (files / "gone.md").string()}});
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(calls(), (Calls{show_items + "['file://" + files.string() + "/gone.md']|''",
                            "xdg-open|" + files.string()}));
}

TEST_F(OsCommandsTest, OpenExternalUrlAcceptsOnlyWebLinks) {
  for (const char* url : {"HTTP://example.com", " https://example.com", "mailto:a@example.com",
                          "file:///etc/passwd", "javascript:alert(1)", ""}) {
    auto answer = invoke("open_external_url", {{"url", url}});
    EXPECT_FALSE(answer.ok) << url;
    EXPECT_EQ(answer.value, Json("仅支持打开 http/https 链接")) << url;
  }
  EXPECT_EQ(calls(), Calls{});

  for (const char* url : {"http://example.com", "https://example.com/a b?q=1;rm -rf ~"}) {
    auto answer = invoke("open_external_url", {{"url", url}});
    EXPECT_TRUE(answer.ok) << url;
    EXPECT_EQ(calls(), Calls{std::string("xdg-open|") + url});
  }
}

TEST_F(OsCommandsTest, HelperThatCannotStartIsReportedWithEachCommandsText) {
  env.set("PATH", (env.root() / "empty").string());
  const std::string missing = std::system_category().message(ENOENT);
  fs::path doc = file("a.md", "x");
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  };
  const Case cases[] = {
      {"open_in_os", {{"path", doc.string()}}, "系统打开失败: " + missing},
      {"show_in_folder", {{"path", doc.string()}}, "打开 Finder 失败: " + missing},
      {"open_external_url", {{"url", "https://example.com"}}, "打开浏览器失败: " + missing},
  };
  for (const auto& c : cases) {
    auto answer = invoke(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, Json(c.expected)) << c.command;
  }
  // A helper that fails is not an error: its exit status is not examined.
  env.set("PATH", bin.string());
  env.set("STUB_OPEN_STATUS", "4");
  EXPECT_TRUE(invoke("open_in_os", {{"path", doc.string()}}).ok);
}

}  // namespace
}  // namespace kyv
