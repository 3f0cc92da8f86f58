#include "shell_windows/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/env.h"
#include "core/json.h"
#include "core/json_parse.h"
#include "core/log.h"

namespace kyv::shell_windows {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMessageLimit = 1024 * 1024;
constexpr int kPeerTimeoutMs = 5000;

std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Creates the directory and missing parents with mode 0700, then requires it
// to be a real directory of ours that nobody else can enter.
Result<void> ensure_private_socket_dir(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (dir.has_parent_path() && dir.parent_path() != dir) {
      if (!fs::exists(dir.parent_path(), ec)) KYV_TRY_VOID(ensure_private_socket_dir(dir.parent_path()));
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(dir.c_str()));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno_text(dir.c_str()));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a directory", dir.string()));
  if (st.st_uid != ::getuid()) return fail(fmt::format("{} belongs to another user", dir.string()));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(errno_text(dir.c_str()));
  return ok();
}

Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() > kMaxSocketPath) return fail(fmt::format("socket path too long: {}", p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

void set_timeouts(int fd) {
  timeval tv{kPeerTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads to the end of the stream (false past the limit or on error).
bool read_all(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMessageLimit) return false;
  }
}

enum class Connect { Connected, Nobody, Error };

Connect connect_to(const sockaddr_un& addr, Fd& out) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return Connect::Error;
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return (errno == ECONNREFUSED || errno == ENOENT) ? Connect::Nobody : Connect::Error;
  }
  out = std::move(fd);
  return Connect::Connected;
}

Result<void> hand_over(int fd, const std::vector<std::string>& args, const std::string& cwd) {
  if (!peer_is_same_user(fd)) return fail("the running instance belongs to another user");
  set_timeouts(fd);
  Json message = Json::object();
  message["args"] = args;
  message["cwd"] = cwd;
  if (!write_all(fd, dump_compact(message)) || ::shutdown(fd, SHUT_WR) != 0) {
    return fail(errno_text("hand-over to the running instance"));
  }
  std::string reply;
  if (!read_all(fd, reply) || reply != "ok") return fail("the running instance did not confirm the hand-over");
  return ok();
}

}  // namespace

struct SingleInstance::Impl {
  fs::path path;
  Fd listener;
  Fd wake_read, wake_write;
  dev_t dev = 0;
  ino_t ino = 0;
  SecondInstanceHandler handler;
  std::thread thread;

  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener.fd, POLLIN, 0}, {wake_read.fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd peer(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.fd < 0) continue;
      if (!peer_is_same_user(peer.fd)) continue;  // never happens through a 0700 folder; refused all the same
      set_timeouts(peer.fd);
      std::string text;
      if (!read_all(peer.fd, text)) continue;
      auto message = parse_json(text);
      if (!message || !message->is_object()) continue;
      std::vector<std::string> args;
      if (auto it = message->find("args"); it != message->end() && it->is_array()) {
        for (const auto& a : *it) {
          if (a.is_string()) args.push_back(a.get<std::string>());
        }
      }
      std::string cwd;
      if (auto it = message->find("cwd"); it != message->end() && it->is_string()) cwd = it->get<std::string>();
      write_all(peer.fd, "ok");
      peer.reset();
      if (handler) handler(std::move(args), std::move(cwd));
    }
  }

  ~Impl() {
    if (wake_write.fd >= 0) (void)!::write(wake_write.fd, "x", 1);
    if (thread.joinable()) thread.join();
    // Remove the socket only while it is still the one we made.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::unlink(path.c_str());
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

Result<fs::path> single_instance_socket_path(const std::string& identifier, const fs::path& fallback_dir) {
  std::vector<fs::path> candidates;
  if (auto runtime = env::get_trimmed("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute()) {
    candidates.push_back(fs::path(*runtime) / identifier);
  }
  if (!fallback_dir.empty()) candidates.push_back(fallback_dir / "instance");
  std::string last_error = "no directory for the single-instance socket";
  for (const auto& dir : candidates) {
    fs::path socket = dir / "instance.sock";
    if (socket.native().size() > kMaxSocketPath) {
      last_error = fmt::format("socket path too long: {}", socket.string());
      continue;
    }
    if (auto r = ensure_private_socket_dir(dir); !r) {
      last_error = r.error();
      continue;
    }
    return socket;
  }
  return fail(last_error);
}

Result<SingleInstanceClaim> claim_single_instance(const fs::path& socket_path, const std::vector<std::string>& args,
                                                  const std::string& cwd, SecondInstanceHandler on_second) {
  KYV_TRY(auto addr, address_of(socket_path));
  // Two launches at the same moment decide one after the other.
  fs::path lock_path = socket_path;
  lock_path += ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return fail(errno_text(lock_path.c_str()));
  while (::flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(errno_text("lock the single-instance socket"));
  }

  Fd peer;
  switch (connect_to(addr, peer)) {
    case Connect::Connected: {
      KYV_TRY_VOID(hand_over(peer.fd, args, cwd));
      SingleInstanceClaim claim;
      claim.handed_over = true;
      return claim;
    }
    case Connect::Nobody:
      break;
    case Connect::Error:
      return fail(errno_text("connect to the running instance"));
  }

  // Nobody listens: a socket file left by an ended run is ours to replace.
  ::unlink(socket_path.c_str());
  auto impl = std::make_unique<SingleInstance::Impl>();
  impl->path = socket_path;
  impl->handler = std::move(on_second);
  impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (impl->listener.fd < 0) return fail(errno_text("single-instance socket"));
  // Nobody else can enter the folder, so the moment before the chmod is safe.
  if (::bind(impl->listener.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(errno_text(socket_path.c_str()));
  }
  if (::chmod(socket_path.c_str(), 0600) != 0) return fail(errno_text(socket_path.c_str()));
  struct stat st {};
  if (::lstat(socket_path.c_str(), &st) == 0) {
    impl->dev = st.st_dev;
    impl->ino = st.st_ino;
  }
  if (::listen(impl->listener.fd, 16) != 0) return fail(errno_text("listen on the single-instance socket"));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(errno_text("pipe"));
  impl->wake_read = Fd(pipe_fds[0]);
  impl->wake_write = Fd(pipe_fds[1]);
  auto* raw = impl.get();
  impl->thread = std::thread([raw] { raw->serve(); });
  SingleInstanceClaim claim;
  claim.primary = std::make_unique<SingleInstance>(std::move(impl));
  return claim;
}

}  // namespace kyv::shell_windows
