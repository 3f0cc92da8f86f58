// A manager with servers started from scripts of the fake child, killed
// again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mcp_connection/handles.h"
#include "mcp_connection/hooks.h"
#include "mcp_connection/manager.h"
#include "mcp_connection/manager_access.h"
#include "platform/headless_shell.h"
#include "support/mcp_peers.h"
#include "support/temp_env.h"

namespace kyv::mcp_connection {

inline mcp_servers::McpServerEntry entry_of(const std::string& id, const std::string& spec_json) {
  auto entry = decode::decode_text<mcp_servers::McpServerEntry>(R"({"id":")" + id + R"(","name":"n","spec":)" +
                                                                spec_json + "}");
  EXPECT_TRUE(entry) << spec_json;
  return entry ? *entry : mcp_servers::McpServerEntry{};
}

inline std::string quoted(const std::string& text) { return Json(text).dump(); }

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class ManagerTest : public ::testing::Test {
 protected:
  ~ManagerTest() override {
    manager.kill_all_processes();
    hooks().update([](McpConnectionHooks& slots) { slots = {}; });
  }

  // A spec that runs the fake child with these script lines; what it reads
  // goes to `record_file()`.
  std::string fake_spec(const std::vector<std::string>& script, const std::string& extra = "") {
    std::filesystem::path path = env.root() / ("script" + std::to_string(++scripts_));
    testing::write_fake_script(path, script);
    return R"({"command":)" + quoted(testing::fake_mcp_child_path().string()) + R"(,"args":[)" +
           quoted(path.string()) + "," + quoted(record_file().string()) + "]" + extra + "}";
  }
  std::filesystem::path record_file() const { return env.root() / "record.txt"; }

  // Starts the fake with the script and hands out its standard-stream handle.
  std::shared_ptr<McpStdioHandle> start_fake(const std::string& id, const std::vector<std::string>& script) {
    auto started = manager.start_server(entry_of(id, fake_spec(script)));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return stdio_of(id);
  }

  std::shared_ptr<McpStdioHandle> stdio_of(const std::string& id) {
    std::lock_guard lock(ManagerAccess::transports_mu(manager));
    auto it = ManagerAccess::transports(manager).find(id);
    if (it == ManagerAccess::transports(manager).end()) return nullptr;
    auto* stdio = std::get_if<std::shared_ptr<McpStdioHandle>>(&it->second);
    return stdio ? *stdio : nullptr;
  }

  testing::TempEnv env;
  platform::HeadlessShell shell{env.root() / "shell-data"};
  McpConnectionManager manager;

 private:
  int scripts_ = 0;
};

}  // namespace kyv::mcp_connection
