// TempEnv: a fresh folder for one test, with every data location of the
// program pointed inside it (some files of the system ignore the data
// directory override and follow HOME or the XDG variables instead).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kyv::testing {

class TempEnv {
 public:
  TempEnv();
  ~TempEnv();
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // <root>/appdata: KYVEDITOR_APP_DATA_DIR.
  std::filesystem::path app_data() const { return root_ / "appdata"; }
  std::filesystem::path home() const { return root_ / "home"; }

  // Sets a variable for the life of this object; the old value comes back after.
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Writes a file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

}  // namespace kyv::testing
