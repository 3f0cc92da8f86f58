// Tool servers the MCP client tests talk to: the scripted fake child (our
// own program) and the reference server installed from the npm registry
// under tests/peers by scripts/install-deps.sh.
//
// Peer tests begin with KYV_REQUIRE_MCP_PEERS(): they are skipped when
// Node.js 20 or newer is missing, and fail when Node.js is there but the
// peers were not installed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"

namespace kyv::testing {

// The scripted child (see tests/support/fake_mcp_child).
std::filesystem::path fake_mcp_child_path();

// Writes `lines` as a script for the fake child at `path`.
void write_fake_script(const std::filesystem::path& path, const std::vector<std::string>& lines);

struct McpPeersStatus {
  bool ready = false;
  bool skip = false;  // Node.js 20 or newer not found
  std::string message;
};
McpPeersStatus mcp_peers_status();

// How a tool-server entry starts the reference server on standard streams:
// command "node", args [<its dist/index.js>, "stdio"].
struct PeerCommand {
  std::string command;
  std::vector<std::string> args;
};
PeerCommand reference_server_stdio();

// The reference server in one of its HTTP modes ("sse", "streamableHttp")
// on a free loopback port; killed with its process group when dropped.
class ReferenceHttpServer {
 public:
  explicit ReferenceHttpServer(const std::string& mode);
  ~ReferenceHttpServer();
  ReferenceHttpServer(const ReferenceHttpServer&) = delete;
  ReferenceHttpServer& operator=(const ReferenceHttpServer&) = delete;

  bool running() const { return child_.has_value(); }
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::optional<process::Child> child_;
  int port_ = 0;
};

}  // namespace kyv::testing

#define KYV_REQUIRE_MCP_PEERS()                                   \
  do {                                                            \
    auto kyv_peers_ = ::kyv::testing::mcp_peers_status();         \
    if (kyv_peers_.skip) GTEST_SKIP() << kyv_peers_.message;      \
    ASSERT_TRUE(kyv_peers_.ready) << kyv_peers_.message;          \
  } while (0)
