#include "external_skills/packages.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <map>
#include <system_error>

#include "core/files.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "external_skills/registry.h"

namespace kyv::external_skills {

namespace fs = std::filesystem;

namespace {

bool hidden(const fs::path& p) { return p.filename().string().starts_with("."); }

std::string name_text(const fs::path& p) {
  std::string name = p.filename().string();
  return utf8::is_valid(name) ? name : std::string("unknown");
}

bool is_dir(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec);  // a link to a folder counts
}

// SipHash-1-3 with a zero key, fed in pieces.
class SipHasher13 {
 public:
  void write(const unsigned char* data, std::size_t size) {
    total_ += size;
    for (std::size_t i = 0; i < size; ++i) {
      tail_ |= static_cast<uint64_t>(data[i]) << (8 * tail_len_);
      if (++tail_len_ == 8) {
        compress(tail_);
        tail_ = 0;
        tail_len_ = 0;
      }
    }
  }
  void write(std::string_view bytes) { write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()); }
  uint64_t finish() {
    uint64_t b = (static_cast<uint64_t>(total_ & 0xff) << 56) | tail_;
    compress(b);
    v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  uint64_t v0_ = 0x736f6d6570736575ULL;
  uint64_t v1_ = 0x646f72616e646f6dULL;
  uint64_t v2_ = 0x6c7967656e657261ULL;
  uint64_t v3_ = 0x7465646279746573ULL;
  uint64_t tail_ = 0;
  std::size_t tail_len_ = 0;
  uint64_t total_ = 0;
};

// Non-hidden files below `dir` (links to folders followed, as a folder),
// keyed by their "/"-separated path relative to `root`. Walked with a list of
// folders still to read, never by recursion.
Result<void> collect_files(const fs::path& root, const fs::path& dir, std::map<std::string, fs::path>& out) {
  std::vector<fs::path> pending{dir};
  while (!pending.empty()) {
    const fs::path at = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(at, ec), end;
    if (ec) return fail(os_error_text(ec));
    for (; it != end; it.increment(ec)) {
      if (ec) return fail(os_error_text(ec));
      if (hidden(it->path())) continue;
      if (is_dir(*it)) {
        pending.push_back(it->path());
      } else {
        out[it->path().lexically_relative(root).generic_string()] = it->path();
      }
    }
    if (ec) return fail(os_error_text(ec));
  }
  return ok();
}

}  // namespace

std::vector<std::pair<fs::path, std::string>> scan_skill_dirs(const fs::path& root) {
  std::vector<fs::path> stack{root};
  std::vector<std::pair<fs::path, std::string>> found;
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    if (dir != root && is_skill_dir(dir)) {
      found.emplace_back(dir, name_text(dir));
      continue;
    }
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      if (is_dir(*it) && !hidden(it->path())) stack.push_back(it->path());
    }
  }
  return found;
}

std::optional<fs::path> find_skill_dir_in_extracted(const fs::path& root, std::string_view wanted) {
  const bool plain = !wanted.empty() && wanted.find_first_of("/\\") == std::string_view::npos && wanted != "." &&
                     wanted != "..";
  if (plain && is_skill_dir(root / std::string(wanted))) return root / std::string(wanted);
  std::vector<std::pair<fs::path, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    if (depth >= 6) continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      if (!is_dir(*it) || hidden(it->path())) continue;
      if (it->path().filename().string() == wanted && is_skill_dir(it->path())) return it->path();
      stack.emplace_back(it->path(), depth + 1);
    }
  }
  if (is_skill_dir(root)) return root;
  return std::nullopt;
}

std::optional<SkillManifest> parse_skill_manifest(const fs::path& skill_dir, std::string_view folder_name) {
  auto text = files::read_file(skill_dir / "SKILL.md");
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  SkillManifest manifest{folder_name.empty() ? name_text(skill_dir) : std::string(folder_name), ""};
  if (!text->starts_with("---")) return manifest;
  const auto close = text->find("---", 3);
  if (close == std::string::npos) return manifest;
  std::string_view front(text->data() + 3, close - 3);
  while (!front.empty()) {
    auto nl = front.find('\n');
    std::string_view line = front.substr(0, nl);
    front = nl == std::string_view::npos ? std::string_view() : front.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = utf8::trim(line);
    if (line.size() < 5) continue;
    if (line.starts_with("name:")) {
      if (auto v = utf8::trim(line.substr(5)); !v.empty()) manifest.name = std::string(v);
    } else if (line.size() >= 12 && line.starts_with("description:")) {
      if (auto v = utf8::trim(line.substr(12)); !v.empty()) manifest.description = std::string(v);
    }
  }
  return manifest;
}

std::string sanitize_directory_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += keep ? static_cast<char>(c) : '-';
    ++i;
    while (c >= 0xC0 && i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) ++i;
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

Result<std::string> compute_content_hash(const fs::path& dir) {
  std::map<std::string, fs::path> files;
  KYV_TRY_VOID(collect_files(dir, dir, files));
  SipHasher13 hasher;
  std::array<char, 65536> buffer{};
  for (const auto& [relative, path] : files) {
    hasher.write(relative);
    const unsigned char separator = 0xFF;
    hasher.write(&separator, 1);
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec) return fail(os_error_text(ec));
    std::array<unsigned char, 8> length{};
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(size >> (8 * i));
    hasher.write(length.data(), length.size());
    // A pipe or device is refused rather than waited on.
    files::Fd in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return fail(fmt::format("cannot read {}", path.string()));
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(fmt::format("cannot read {}", path.string()));
      if (n == 0) break;
      hasher.write(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(n));
    }
  }
  return fmt::format("{:016x}", hasher.finish());
}

}  // namespace kyv::external_skills
