#include "temp_env.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kyv::testing {

namespace fs = std::filesystem;

TempEnv::TempEnv() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = "kyv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                std::to_string(rd() % 1000000);
    auto candidate = base / name;
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      root_ = candidate;
      break;
    }
  }
  if (root_.empty()) throw std::runtime_error("cannot create a temporary folder");
  fs::create_directories(home());
  fs::create_directories(root_ / "xdg-data");
  fs::create_directories(root_ / "xdg-config");
  fs::create_directories(root_ / "xdg-runtime");
  fs::permissions(root_ / "xdg-runtime", fs::perms::owner_all, fs::perm_options::replace);
  set("KYVEDITOR_APP_DATA_DIR", app_data().string());
  set("HOME", home().string());
  set("XDG_DATA_HOME", (root_ / "xdg-data").string());
  set("XDG_CONFIG_HOME", (root_ / "xdg-config").string());
  set("XDG_RUNTIME_DIR", (root_ / "xdg-runtime").string());
}

TempEnv::~TempEnv() {
  for (auto& [name, old] : saved_) {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void TempEnv::set(const std::string& name, const std::optional<std::string>& value) {
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kyv::testing
