// Zip packages built in tests, member by member.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_env.h"

namespace kyv::external_skills {
namespace fs = std::filesystem;

struct Member {
  enum Kind { File, Dir, Link, Script } kind = File;
  std::string name;
  std::string data;
};

inline Member file(std::string name, std::string data) { return {Member::File, std::move(name), std::move(data)}; }

// Writes the members in order; links and scripts carry Unix modes.
inline void write_zip(const fs::path& path, const std::vector<Member>& members, bool encrypt_files = false) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& m : members) {
    zip_int64_t idx;
    if (m.kind == Member::Dir) {
      idx = zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* s = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
      idx = zip_file_add(z, m.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    ASSERT_GE(idx, 0) << m.name;
    const auto at = static_cast<zip_uint64_t>(idx);
    if (m.kind == Member::Link) zip_file_set_external_attributes(z, at, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    if (m.kind == Member::Script) zip_file_set_external_attributes(z, at, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0755u) << 16);
    if (encrypt_files && m.kind == Member::File) {
      ASSERT_EQ(zip_file_set_encryption(z, at, ZIP_EM_AES_256, "secret"), 0);
    }
  }
  ASSERT_EQ(zip_close(z), 0);
}

// The zip as bytes, written through a scratch file below `scratch`.
inline std::string zip_bytes(const fs::path& scratch, const std::vector<Member>& members) {
  const fs::path path = scratch / "built.zip";
  write_zip(path, members);
  return kyv::testing::read_file(path);
}

}  // namespace kyv::external_skills
