#include "support/mcp_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace kyv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path peers_dir() { return KYV_TEST_PEERS_DIR; }

fs::path reference_entry() {
  return peers_dir() / "node_modules" / "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
}

// The major version of `node --version` ("v20.1.0" -> 20), or none.
std::optional<int> node_major() {
  process::SpawnOptions options;
  options.argv = {"node", "--version"};
  options.err = process::Stream::Null;
  auto run = process::run(options, {.time_limit = 20s});
  if (!run || !run->status.success() || run->out.size() < 2 || run->out[0] != 'v') return std::nullopt;
  return std::atoi(run->out.c_str() + 1);
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

fs::path fake_mcp_child_path() { return KYV_FAKE_MCP_CHILD; }

void write_fake_script(const fs::path& path, const std::vector<std::string>& lines) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::trunc);
  for (const auto& line : lines) out << line << "\n";
}

McpPeersStatus mcp_peers_status() {
  auto major = node_major();
  if (!major || *major < 20) return {false, true, "MCP peer tests skipped: Node.js 20 or newer not found"};
  if (!fs::exists(reference_entry()))
    return {false, false, "MCP test peers missing under tests/peers: run scripts/install-deps.sh"};
  return {true, false, ""};
}

PeerCommand reference_server_stdio() { return {"node", {reference_entry().string(), "stdio"}}; }

ReferenceHttpServer::ReferenceHttpServer(const std::string& mode) {
  // Another program may take the free port before the server binds it: try again.
  for (int attempt = 0; attempt < 5 && !child_; ++attempt) {
    int port = free_port();
    process::SpawnOptions options;
    options.argv = {"node", reference_entry().string(), mode};
    options.set_env("PORT", std::to_string(port));
    options.out = options.err = process::Stream::Null;
    auto child = process::spawn(options);
    if (!child) return;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && !child->try_wait()) {
      if (accepts(port)) {
        port_ = port;
        child_ = std::move(*child);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (!child_) child->kill_group();
  }
}

ReferenceHttpServer::~ReferenceHttpServer() {
  if (child_) child_->kill_group();
}

}  // namespace kyv::testing
