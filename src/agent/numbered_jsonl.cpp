#include "agent/numbered_jsonl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "core/files.h"
#include "core/json_parse.h"
#include "core/utf8.h"

namespace kyv::agent::numbered_jsonl {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxCachedFiles = 512;

std::string sys_message(int err) { return std::error_code(err, std::generic_category()).message(); }

// The `seq` one line contributes, if any.
std::optional<std::uint64_t> seq_of_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (utf8::trim(line).empty()) return std::nullopt;
  const SortedJson value = parse_json_sorted(line).value_or(SortedJson());
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("seq");
  if (it == value.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Largest `seq` of a text (valid UTF-8 assumed), or none.
std::optional<std::uint64_t> largest_seq(std::string_view text) {
  std::optional<std::uint64_t> largest;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto seq = seq_of_line(text.substr(start, end - start)); seq && (!largest || *seq > *largest)) largest = seq;
    start = end + 1;
  }
  return largest;
}

std::uint64_t after(std::optional<std::uint64_t> largest) {
  if (!largest) return 1;
  return *largest == std::numeric_limits<std::uint64_t>::max() ? *largest : *largest + 1;
}

struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  std::optional<std::uint64_t> largest;
  bool unreadable = false;  // not valid UTF-8: numbered as if empty
  bool ends_open = false;    // not empty and without a final "\n"
};

struct FileEntry {
  std::mutex mu;
  std::optional<FileState> state;  // guarded by mu
};

// Files by path; most recently used at the front of `order_`.
class Cache {
 public:
  std::shared_ptr<FileEntry> get(const std::string& key) {
    std::lock_guard guard(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      order_.splice(order_.begin(), order_, it->second.position);
      return it->second.entry;
    }
    evict();
    order_.push_front(key);
    auto entry = std::make_shared<FileEntry>();
    entries_.emplace(key, Slot{entry, order_.begin()});
    return entry;
  }

  void clear() {
    std::lock_guard guard(mu_);
    entries_.clear();
    order_.clear();
  }

 private:
  struct Slot {
    std::shared_ptr<FileEntry> entry;
    std::list<std::string>::iterator position;
  };

  // Drops least recently used entries nobody holds; an entry in use stays
  // (its holder keeps the lock valid).
  void evict() {
    for (auto it = order_.end(); entries_.size() >= kMaxCachedFiles && it != order_.begin();) {
      --it;
      auto found = entries_.find(*it);
      if (found->second.entry.use_count() > 1) continue;
      entries_.erase(found);
      it = order_.erase(it);
    }
  }

  std::mutex mu_;
  std::unordered_map<std::string, Slot> entries_;  // guarded by mu_
  std::list<std::string> order_;                   // guarded by mu_
};

Cache& cache() {
  static Cache instance;
  return instance;
}

bool same_file(const FileState& state, const struct stat& st) {
  return state.device == st.st_dev && state.inode == st.st_ino && state.size == st.st_size &&
         state.mtime.tv_sec == st.st_mtim.tv_sec && state.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

Result<std::string> read_all(int fd) {
  std::string out;
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_message(errno));
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}


}  // namespace

std::uint64_t next_seq_of_text(std::string_view text) {
  if (!utf8::is_valid(text)) return 1;
  return after(largest_seq(text));
}

Result<void> append(const AppendRequest& request) {
  std::error_code ec;
  fs::create_directories(request.folder, ec);
  if (ec) return fail(fmt::format(fmt::runtime(request.texts.create_folder), ec.message()));
  const fs::path path = request.folder / request.file_name;

  std::shared_ptr<FileEntry> entry = cache().get(path.lexically_normal().string());
  std::lock_guard guard(entry->mu);
  files::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    entry->state.reset();
    return fail(fmt::format(fmt::runtime(request.texts.open_file), sys_message(errno)));
  }
  struct stat st {};
  const bool stat_ok = ::fstat(fd.get(), &st) == 0;
  std::optional<std::string> text;  // read only when needed
  if (!stat_ok || !entry->state || !same_file(*entry->state, st) || request.skip_if) {
    FileState fresh;
    if (stat_ok) {
      fresh.device = st.st_dev;
      fresh.inode = st.st_ino;
      fresh.size = st.st_size;
      fresh.mtime = st.st_mtim;
    }
    auto read = read_all(fd.get());
    fresh.ends_open = read && !read->empty() && read->back() != '\n';
    if (!read || !utf8::is_valid(*read)) {
      fresh.unreadable = true;
    } else {
      fresh.largest = largest_seq(*read);
      text = std::move(*read);
    }
    entry->state = fresh;
  }
  if (request.skip_if && text && request.skip_if(*text)) return ok();

  FileState& state = *entry->state;
  SortedJson line = request.base;
  line["seq"] = state.unreadable ? 1 : after(state.largest);
  if (request.payload && request.payload->is_object()) {
    for (auto it = request.payload->begin(); it != request.payload->end(); ++it) {
      if (is_json_mark_key(it.key())) continue;
      Json value = it.value();
      strip_json_marks(value);
      line[it.key()] = SortedJson(std::move(value));
    }
  }
  std::string bytes = dump_compact(line);
  const std::optional<std::uint64_t> written_seq = seq_of_line(bytes);
  bytes.push_back('\n');
  // A last line left without its line break must not swallow ours.
  if (state.ends_open) bytes.insert(bytes.begin(), '\n');
  if (int err = files::write_all(fd.get(), bytes)) {
    entry->state.reset();
    return fail(fmt::format(fmt::runtime(request.texts.write_file), sys_message(err)));
  }
  struct stat after_write {};
  if (::fstat(fd.get(), &after_write) != 0) {
    entry->state.reset();
    return ok();
  }
  state.size = after_write.st_size;
  state.mtime = after_write.st_mtim;
  state.device = after_write.st_dev;
  state.inode = after_write.st_ino;
  state.ends_open = false;
  if (written_seq && (!state.largest || *written_seq > *state.largest)) state.largest = written_seq;
  return ok();
}

void clear_cache_for_test() { cache().clear(); }

}  // namespace kyv::agent::numbered_jsonl
