#include "shell_os/crash_capture.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

#include "app_config/config.h"
#include "core/env.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"

extern char** environ;

namespace kyv::crash_capture {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTag = "crash-capture";

// Room for 240 characters of up to four bytes each, plus the terminator.
constexpr std::size_t kFieldBytes = kMaxMessageChars * 4 + 1;

// Breadcrumbs live in fixed arrays so the signal handler can copy them
// without allocating.
struct Slot {
  bool used = false;
  std::uint64_t seq = 0;
  std::uint64_t t_ms = 0;
  char tag[kFieldBytes] = {};
  char detail[kFieldBytes] = {};
};

std::atomic<bool> g_installed{false};
std::atomic<bool> g_started{false};
timespec g_start{};  // written once by install() before g_started is set

std::atomic<std::uint64_t> g_seq{0};
std::atomic<std::uint64_t> g_len{0};  // breadcrumbs ever written; changed under g_ring_mu
std::mutex g_ring_mu;
Slot g_ring[kBreadcrumbSlots];  // guarded by g_ring_mu

std::once_flag g_dir_once;
std::string g_dir;            // fixed after g_dir_once
char g_dir_c[4096] = {};      // the same, for the handlers

// The first is fixed together with g_dir, the second by install() before the
// handlers go in. The fallback folder sits in the shared temporary folder,
// where anyone may have made it first, so it is checked before every use;
// refused at installation, it gets no reports at all.
bool g_dir_must_be_private = false;
bool g_reports_enabled = true;

// Facts gathered at installation, so the handlers need not ask for them.
char g_arch[72] = "?";
char g_cpu_features[128] = "?";

// The thread (kernel id) writing a report. A second crash on that thread
// (abort() after the terminate report) only hands over; a crash on another
// thread waits for the first report to finish.
std::atomic<long> g_reporting_tid{0};

std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[NSIG];
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Scratch space of the report writer; only the reporting thread touches it.
char g_text[32 * 1024];
char g_message[2048];
Slot g_copy[kBreadcrumbSlots];
int g_order[kBreadcrumbSlots];

// ---- async-signal-safe text building ----------------------------------------

class Writer {
 public:
  Writer(char* data, std::size_t cap) : data_(data), cap_(cap) {}
  void put(const char* s, std::size_t n) {
    std::size_t room = cap_ - len_;
    if (n > room) n = room;
    memcpy(data_ + len_, s, n);
    len_ += n;
  }
  void str(const char* s) { put(s, strlen(s)); }
  void num(std::uint64_t v, int width = 0) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    for (int i = n; i < width; ++i) str(" ");
    while (n) put(&digits[--n], 1);
  }
  const char* data() const { return data_; }
  std::size_t size() const { return len_; }
  void clear() { len_ = 0; }

 private:
  char* data_;
  std::size_t cap_;
  std::size_t len_ = 0;
};

bool write_all(int fd, const char* data, std::size_t n) {
  while (n) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void log_raw(const char* a, const char* b) {
  char line[4352];
  Writer w(line, sizeof line - 1);
  w.str("[crash-capture] ");
  w.str(a);
  w.str(b);
  w.str("\n");
  write_all(2, w.data(), w.size());
}

long current_tid() { return ::syscall(SYS_gettid); }

std::uint64_t uptime_ms() {
  if (!g_started.load(std::memory_order_acquire)) return 0;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::int64_t ms = (now.tv_sec - g_start.tv_sec) * 1000 + (now.tv_nsec - g_start.tv_nsec) / 1000000;
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t unix_seconds() {
  time_t t = ::time(nullptr);
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

void copy_field(char (&dst)[kFieldBytes], const std::string& src) {
  std::size_t n = std::min(src.size(), kFieldBytes - 1);
  memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// Creates one folder owner-only; an existing one is left as it is. The umask
// may only narrow the mode, so a folder we created is set to exactly 0700.
bool make_private_dir(const char* path) {
  if (::mkdir(path, 0700) != 0) return errno == EEXIST;
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    ::fchmod(fd, 0700);
    ::close(fd);
  }
  return true;
}

// Creates every missing folder of the path, owner-only. Returns false with
// errno set when one could not be made (the last error wins; the open that
// follows reports what matters).
bool make_dirs(const char* path) {
  char buf[sizeof g_dir_c];
  std::size_t n = strlen(path);
  if (n == 0 || n >= sizeof buf) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(buf, path, n + 1);
  while (n > 1 && buf[n - 1] == '/') buf[--n] = '\0';
  for (std::size_t i = 1; i < n; ++i) {
    if (buf[i] != '/' || buf[i - 1] == '/') continue;
    buf[i] = '\0';
    make_private_dir(buf);
    buf[i] = '/';
  }
  return make_private_dir(buf);
}

// Opens the report folder. The private (fallback) folder must be a directory
// itself, not a link to one, owned by this user and closed to group and
// others; otherwise `*problem` says why it is refused and -1 is returned.
int open_report_dir(const char** problem) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (g_dir_must_be_private) flags |= O_NOFOLLOW;
  int fd = ::open(g_dir_c, flags);
  if (fd < 0) {
    // A link with O_DIRECTORY | O_NOFOLLOW fails as "not a directory"; say
    // which it is.
    const int err = errno;
    struct stat st {};
    if (err == ELOOP || (err == ENOTDIR && ::lstat(g_dir_c, &st) == 0 && S_ISLNK(st.st_mode))) {
      *problem = "it is a symbolic link";
    } else if (err == ENOTDIR) {
      *problem = "it is not a directory";
    } else {
      *problem = strerrordesc_np(err);
    }
    return -1;
  }
  if (!g_dir_must_be_private) return fd;
  struct stat st {};
  const char* bad = nullptr;
  if (::fstat(fd, &st) != 0) bad = strerrordesc_np(errno);
  else if (!S_ISDIR(st.st_mode)) bad = "it is not a directory";
  else if (st.st_uid != ::geteuid()) bad = "it is owned by another user";
  else if (st.st_mode & 077) bad = "it is open to group or others";
  if (bad) {
    ::close(fd);
    *problem = bad;
    return -1;
  }
  return fd;
}

// Opens a new report file in the folder `dir_fd`; a name taken by an earlier
// report in the same second gets "-{n}" before ".txt" instead of being
// overwritten. `path` receives the full path, for the log.
int open_report(int dir_fd, std::uint64_t secs, char* path, std::size_t cap) {
  for (std::uint64_t n = 0; n < 10000; ++n) {
    Writer w(path, cap - 1);
    w.str(g_dir_c);
    w.str("/");
    const std::size_t name_at = w.size();
    w.str("crash-");
    w.num(secs);
    w.str("-panic");
    if (n) {
      w.str("-");
      w.num(n);
    }
    w.str(".txt");
    path[w.size()] = '\0';
    // Reports tell about the user's work: owner-only, and never through a
    // link someone left in the folder.
    int fd = ::openat(dir_fd, path + name_at, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void put_env_block(Writer& w) {
  static const char* const kNames[] = {"KYV_CRASH_DIR", "KYVEDITOR_APP_DATA_DIR", "KYV_PERF_LOG",
                                       "KYV_BUNDLE_ID"};
  for (const char* name : kNames) {
    std::size_t len = strlen(name);
    for (char** e = environ; e && *e; ++e) {
      if (strncmp(*e, name, len) == 0 && (*e)[len] == '=') {
        w.str(*e);
        w.str("\n");
        break;
      }
    }
  }
}

// Copies the ring (oldest first by seq) into g_copy/g_order; returns the
// count, or -1 when the ring stayed locked.
int copy_breadcrumbs(bool try_only) {
  std::unique_lock<std::mutex> lock(g_ring_mu, std::defer_lock);
  if (try_only) {
    // The holder is another thread in the middle of a short copy; give it a
    // moment, but never wait on a lock this thread may itself hold.
    for (int i = 0; i < 2000 && !lock.try_lock(); ++i) ::sched_yield();
    if (!lock.owns_lock()) return -1;
  } else {
    lock.lock();
  }
  std::uint64_t len = g_len.load();
  int count = 0;
  if (len <= kBreadcrumbSlots) {
    for (std::uint64_t i = 0; i < len; ++i) g_copy[count++] = g_ring[i];
  } else {
    for (std::size_t i = 0; i < kBreadcrumbSlots; ++i) {
      g_copy[count++] = g_ring[(len + i) % kBreadcrumbSlots];
    }
  }
  lock.unlock();
  int used = 0;
  for (int i = 0; i < count; ++i) {
    if (g_copy[i].used) g_order[used++] = i;
  }
  for (int i = 1; i < used; ++i) {  // insertion sort by seq
    int v = g_order[i];
    int j = i;
    for (; j > 0 && g_copy[g_order[j - 1]].seq > g_copy[v].seq; --j) g_order[j] = g_order[j - 1];
    g_order[j] = v;
  }
  return used;
}

// Writes one report. Uses only async-signal-safe calls (backtrace() was
// warmed up at installation so it does not load anything here).
void write_report(const char* message, bool from_signal) {
  if (!g_reports_enabled) {
    log_raw("no report written: ", "the crash folder was refused at start");
    return;
  }
  char path[sizeof g_dir_c + 64];
  make_dirs(g_dir_c);  // it may have been removed since start
  const char* problem = "";
  int dir_fd = open_report_dir(&problem);
  if (dir_fd < 0) {
    log_raw("write scene failed: crash folder refused: ", problem);
    return;
  }
  int fd = open_report(dir_fd, unix_seconds(), path, sizeof path);
  int open_errno = errno;
  ::close(dir_fd);
  if (fd < 0) {
    log_raw("write scene failed: ", strerrordesc_np(open_errno));
    return;
  }
  bool ok = true;
  Writer w(g_text, sizeof g_text);
  w.str("kind=panic\ntime_unix=");
  w.num(unix_seconds());
  w.str("\nuptime_ms=");
  w.num(uptime_ms());
  w.str("\npid=");
  w.num(static_cast<std::uint64_t>(::getpid()));
  w.str("\nos=linux\narch=");
  w.str(g_arch);
  w.str("\nexe=");
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) w.put(buf, static_cast<std::size_t>(n));
  else w.str("?");
  w.str("\ncwd=");
  w.str(::getcwd(buf, sizeof buf) ? buf : "?");
  w.str("\ncpu_features=");
  w.str(g_cpu_features);
  w.str("\ncrash_dir=");
  w.str(g_dir_c);
  w.str("\nenv:\n");
  put_env_block(w);
  w.str("panic_message=");
  w.str(message);
  // Neither a terminate nor a signal knows a source position.
  w.str("\nlocation=?\n\nbacktrace:\n");
  ok = write_all(fd, w.data(), w.size()) && ok;

  void* frames[128];
  int depth = ::backtrace(frames, 128);
  ::backtrace_symbols_fd(frames, depth, fd);

  w.clear();
  if (depth <= 0) w.str("\n");  // the backtrace lines end with their own line breaks
  w.str("\nbreadcrumbs (oldest\xE2\x86\x92newest):\n");
  int count = copy_breadcrumbs(from_signal);
  if (count < 0) {
    w.str("  (unavailable: breadcrumbs were being written)\n");
  } else if (count == 0) {
    w.str("  (none)\n");
  }
  for (int i = 0; i < count; ++i) {
    const Slot& s = g_copy[g_order[i]];
    w.str("  #");
    w.num(s.seq, 4);
    w.str(" +");
    w.num(s.t_ms);
    w.str("ms [");
    w.str(s.tag);
    w.str("] ");
    w.str(s.detail);
    w.str("\n");
  }
  ok = write_all(fd, w.data(), w.size()) && ok;
  int write_errno = errno;
  ::close(fd);
  if (ok) log_raw("panic scene: ", path);
  else log_raw("write scene failed: ", strerrordesc_np(write_errno));
}

// True when this thread should write the report.
bool begin_report() {
  long me = current_tid();
  long expected = 0;
  if (g_reporting_tid.compare_exchange_strong(expected, me)) return true;
  if (expected == me) return false;
  // Another thread is writing; it ends the process when done. Wait for it
  // (bounded, in case its handover returns), then hand over ourselves.
  timespec pause{0, 10 * 1000 * 1000};
  for (int i = 0; i < 500 && g_reporting_tid.load() != 0; ++i) ::nanosleep(&pause, nullptr);
  return false;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

void hand_over_signal(int sig, siginfo_t* info, void* context) {
  const struct sigaction& old = g_previous_actions[sig];
  if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction) {
    old.sa_sigaction(sig, info, context);
    return;
  }
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
    old.sa_handler(sig);
    return;
  }
  // Default (an ignored fatal signal cannot be honoured either): restore the
  // default action and let the signal, pending until we return, end the
  // process with its usual status.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  if (begin_report()) {
    Writer w(g_message, sizeof g_message - 1);
    w.str("signal ");
    w.str(signal_name(sig));
    g_message[w.size()] = '\0';
    write_report(g_message, /*from_signal=*/true);
    hand_over_signal(sig, info, context);
    // Only reached when a previous handler chose to carry on.
    g_reporting_tid.store(0);
  } else {
    hand_over_signal(sig, info, context);
  }
  errno = saved_errno;
}

void set_message(const char* text) {
  std::size_t n = std::min(strlen(text), sizeof g_message - 1);
  memcpy(g_message, text, n);
  g_message[n] = '\0';
}

void on_terminate() {
  if (begin_report()) {
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        set_message(e.what());
      } catch (const std::string& s) {
        set_message(s.c_str());
      } catch (const char* s) {
        set_message(s ? s : "");
      } catch (...) {
        set_message("panic payload of an opaque type");
      }
    } else {
      set_message("std::terminate called without an active exception");
    }
    write_report(g_message, /*from_signal=*/false);
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void gather_machine_facts() {
  utsname u{};
  if (::uname(&u) == 0) {
    std::size_t n = std::min(strlen(u.machine), sizeof g_arch - 1);
    memcpy(g_arch, u.machine, n);
    g_arch[n] = '\0';
  }
  bool avx = false, avx2 = false, avx512f = false, fma = false, sse42 = false;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  avx = __builtin_cpu_supports("avx");
  avx2 = __builtin_cpu_supports("avx2");
  avx512f = __builtin_cpu_supports("avx512f");
  fma = __builtin_cpu_supports("fma");
  sse42 = __builtin_cpu_supports("sse4.2");
#endif
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::string text = fmt::format("avx={} avx2={} avx512f={} fma={} sse4.2={}", b(avx), b(avx2),
                                 b(avx512f), b(fma), b(sse42));
  std::size_t n = std::min(text.size(), sizeof g_cpu_features - 1);
  memcpy(g_cpu_features, text.data(), n);
  g_cpu_features[n] = '\0';
  // The first backtrace() loads the unwinder; do it now, not in a handler.
  void* frames[4];
  ::backtrace(frames, 4);
}

void install_signal_handlers() {
  // The installing thread's own alternate stack; the executor, pool and
  // timer threads give themselves one as they start.
  rt::ensure_signal_stack();
  for (int sig : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, &g_previous_actions[sig]);
  }
}

void log_recent_reports(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const std::int64_t now = static_cast<std::int64_t>(unix_seconds());
  std::vector<fs::path> recent;
  for (const auto& entry : it) {
    std::string ext = utf8::to_ascii_lower(entry.path().extension().string());
    if (ext != ".dmp" && ext != ".txt") continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    if (now - static_cast<std::int64_t>(st.st_mtime) > 604800) continue;
    recent.push_back(entry.path());
  }
  if (recent.empty()) return;
  std::sort(recent.begin(), recent.end());
  log::linef(kLogTag, "recent scene/dmp count={} last={}", recent.size(), recent.back().string());
}

struct ResolvedDir {
  fs::path dir;
  bool shared_fallback = false;  // in the shared temporary folder
};

ResolvedDir resolve_dir() {
  if (auto dir = env::get_trimmed("KYV_CRASH_DIR")) return {fs::path(*dir)};
  if (auto data = env::get_trimmed("KYVEDITOR_APP_DATA_DIR")) return {fs::path(*data) / "crash"};
  // Reports are state, not user files: on Linux they go below the XDG state
  // folder rather than into a new folder in the home.
  fs::path base;
  if (auto local = env::get("LOCALAPPDATA"); local && !local->empty()) {
    base = *local;
  } else if (auto state = env::get("XDG_STATE_HOME"); state && fs::path(*state).is_absolute()) {
    base = *state;  // a relative one is invalid by the base-directory rules
  } else if (auto home = env::get("HOME"); home && !home->empty()) {
    base = fs::path(*home) / ".local" / "state";
  }
  if (base.empty()) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    // One folder per user: a shared name could be taken by someone else first.
    return {tmp / fmt::format("kyveditor2-crash-{}", ::geteuid()), true};
  }
  std::string bundle = env::get("KYV_BUNDLE_ID").value_or(app_config::identifier());
  return {base / bundle / "crash"};
}

}  // namespace

std::string truncate_msg(std::string_view text) {
  std::string_view trimmed = utf8::trim(text);
  if (utf8::char_count(trimmed) <= kMaxMessageChars) return std::string(trimmed);
  std::string out(utf8::prefix_chars(trimmed, kMaxMessageChars - 1));
  out += "\xE2\x80\xA6";  // …
  return out;
}

fs::path resolve_crash_dir() { return resolve_dir().dir; }

std::string crash_capture_dir() {
  std::call_once(g_dir_once, [] {
    ResolvedDir resolved = resolve_dir();
    g_dir = resolved.dir.string();
    g_dir_must_be_private = resolved.shared_fallback;
    std::size_t n = std::min(g_dir.size(), sizeof g_dir_c - 1);
    memcpy(g_dir_c, g_dir.data(), n);
    g_dir_c[n] = '\0';
  });
  return g_dir;
}

void breadcrumb(std::string_view tag, std::string_view detail) {
  std::uint64_t seq = g_seq.fetch_add(1) + 1;
  std::uint64_t t_ms = uptime_ms();
  std::string short_tag = truncate_msg(tag);
  std::string short_detail = truncate_msg(detail);
  std::lock_guard<std::mutex> lock(g_ring_mu);
  std::uint64_t len = g_len.load();
  Slot& slot = g_ring[len % kBreadcrumbSlots];
  slot.used = true;
  slot.seq = seq;
  slot.t_ms = t_ms;
  copy_field(slot.tag, short_tag);
  copy_field(slot.detail, short_detail);
  g_len.store(len + 1);
}

void install() {
  if (g_installed.exchange(true)) return;
  ::clock_gettime(CLOCK_MONOTONIC, &g_start);
  g_started.store(true, std::memory_order_release);
  const fs::path dir = crash_capture_dir();

  // Created here, owner-only, so the data directory is never first made with
  // the default mode by a report being written.
  const bool made = make_dirs(g_dir_c);
  const char* problem = made ? nullptr : strerrordesc_np(errno);
  const int dir_fd = made ? open_report_dir(&problem) : -1;
  if (dir_fd >= 0) {
    ::close(dir_fd);
    log::linef(kLogTag, "dir={}", dir.string());
  } else if (made && g_dir_must_be_private) {
    g_reports_enabled = false;
    log::linef(kLogTag, "crash dir refused, no reports will be written: {} ({})", problem, dir.string());
  } else {
    log::linef(kLogTag, "create dir failed: {} ({})", problem, dir.string());
  }

  gather_machine_facts();
  g_previous_terminate = std::set_terminate(on_terminate);
  install_signal_handlers();

  breadcrumb("crash_capture", "installed");
  if (g_reports_enabled) log_recent_reports(dir);
}

}  // namespace kyv::crash_capture
