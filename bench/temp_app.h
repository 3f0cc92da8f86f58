// A benchmark's application in a folder of its own under the system temp
// directory: the data folder inside it, a headless shell and the library
// state. The folder is removed when the world goes.
#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/managed_state.h"
#include "doc_store/app_db.h"
#include "platform/headless_shell.h"

namespace kyv::bench {

struct TempApp {
  std::filesystem::path root;
  std::unique_ptr<platform::HeadlessShell> shell;
  ManagedStates states;
  doc_store::AppHandle app;

  explicit TempApp(std::string_view name) {
    root = std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, ::getpid());
    std::filesystem::create_directories(root);
    ::setenv("KYVEDITOR_APP_DATA_DIR", (root / "appdata").c_str(), 1);
    shell = std::make_unique<platform::HeadlessShell>(root / "shell");
    (void)states.manage<doc_store::AppState>(std::make_shared<doc_store::AppState>());
    app = doc_store::AppHandle{shell.get(), &states};
  }
  ~TempApp() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  TempApp(const TempApp&) = delete;
  TempApp& operator=(const TempApp&) = delete;
};

}  // namespace kyv::bench
