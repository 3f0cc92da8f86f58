#include "core/process.h"

#include "core/cancel_waker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

extern char** environ;

namespace kyv::process {
namespace {

std::string system_text(int err) { return std::system_category().message(err); }

// The child's environment: ours, then the changes in order.
std::map<std::string, std::string> child_environment(const SpawnOptions& options) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  for (const EnvChange& change : options.env) {
    if (change.value) env[change.name] = *change.value;
    else env.erase(change.name);
  }
  return env;
}

bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it holds "/", else the first executable
// file of that name on the child's PATH (the system default PATH when unset).
Result<std::string> resolve_program(const std::string& program, const std::map<std::string, std::string>& env,
                                    const std::optional<std::filesystem::path>& cwd) {
  if (program.empty()) return fail(system_text(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  std::string path;
  if (auto it = env.find("PATH"); it != env.end()) {
    path = it->second;
  } else {
    path = "/bin:/usr/bin";
  }
  int last_error = ENOENT;
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry is the working directory, as the shell reads it.
    std::filesystem::path base = dir.empty() ? (cwd ? *cwd : std::filesystem::path(".")) : std::filesystem::path(dir);
    if (!dir.empty() && dir.front() != '/' && cwd) base = *cwd / dir;
    std::string candidate = (base / program).string();
    if (executable_file(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) last_error = EACCES;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return fail(system_text(last_error));
}

struct PipePair {
  files::Fd read{-1}, write{-1};
};

Result<PipePair> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_text(errno));
  return PipePair{files::Fd(fds[0]), files::Fd(fds[1])};
}

ExitStatus status_of(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// Frees a posix_spawn object on every path.
struct SpawnGuards {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnGuards() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnGuards() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::optional<std::string> SpawnOptions::env_value(const std::string& name) const {
  std::optional<std::string> value;
  if (const char* own = std::getenv(name.c_str())) value = own;
  for (const EnvChange& change : env)
    if (change.name == name) value = change.value;
  return value;
}

Result<Child> spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return fail(system_text(EINVAL));
  auto env = child_environment(options);
  KYV_TRY(std::string program, resolve_program(options.argv[0], env, options.cwd));

  SpawnGuards g;
  Child child;
  // Our end, the child's end, the child's descriptor, read direction.
  struct Plan {
    Stream how;
    int target;
    bool child_reads;
    files::Fd* ours;
  } plans[] = {{options.in, STDIN_FILENO, true, &child.in_},
               {options.out, STDOUT_FILENO, false, &child.out_},
               {options.err, STDERR_FILENO, false, &child.err_}};
  std::vector<files::Fd> child_ends;
  for (const Plan& plan : plans) {
    switch (plan.how) {
      case Stream::Null:
        posix_spawn_file_actions_addopen(&g.actions, plan.target, "/dev/null", plan.child_reads ? O_RDONLY : O_WRONLY,
                                         0);
        break;
      case Stream::Inherit:
        break;
      case Stream::Pipe: {
        KYV_TRY(PipePair pipe, make_pipe());
        files::Fd& theirs = plan.child_reads ? pipe.read : pipe.write;
        // dup2 onto 0/1/2 clears close-on-exec on the child's copy only.
        posix_spawn_file_actions_adddup2(&g.actions, theirs.get(), plan.target);
        *plan.ours = std::move(plan.child_reads ? pipe.write : pipe.read);
        child_ends.push_back(std::move(theirs));
        break;
      }
    }
  }
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&g.actions, options.cwd->c_str());

  // Own process group; default signal handling and an empty mask, whatever
  // this program ignores or blocks.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigemptyset(&empty);
  posix_spawnattr_setpgroup(&g.attr, 0);
  posix_spawnattr_setsigdefault(&g.attr, &defaults);
  posix_spawnattr_setsigmask(&g.attr, &empty);
  posix_spawnattr_setflags(&g.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> env_storage;
  env_storage.reserve(env.size());
  for (const auto& [name, value] : env) env_storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_storage = options.argv;
  std::vector<char*> argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &g.actions, &g.attr, argv.data(), envp.data());
  if (rc != 0) return fail(system_text(rc));
  child.pid_ = pid;
  return child;  // the child's pipe ends close here
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == pid_) status_ = status_of(raw);
  return status_;
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail(system_text(ECHILD));
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return fail(system_text(errno));
  }
  status_ = status_of(raw);
  return *status_;
}

void Child::kill_group() {
  if (pid_ <= 0) return;
  // The group may outlive its leader (a wrapper's own children), so it is
  // signalled even when the leader has already been reaped.
  ::kill(-pid_, SIGKILL);
  if (!status_) {
    ::kill(pid_, SIGKILL);
    (void)wait();
  }
}

void Child::signal_kill_group() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  if (!status_) ::kill(pid_, SIGKILL);
}

Result<RunResult> run(SpawnOptions options, const RunOptions& limits) {
  options.in = Stream::Null;
  KYV_TRY(Child child, spawn(options));
  RunResult result;
  const auto start = std::chrono::steady_clock::now();

  // A cancel wakes the poll below at once.
  CancelWaker wake(limits.cancel);
  files::Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));

  auto end_with = [&](Ended how) {
    child.kill_group();
    result.ended = how;
  };
  files::Fd* streams[2] = {&child.stdout_pipe(), &child.stderr_pipe()};
  std::string* kept[2] = {&result.out, &result.err};
  char buffer[65536];
  while (true) {
    if (limits.cancel && limits.cancel->stopped()) {
      end_with(Ended::Cancelled);
      break;
    }
    bool outputs_open = streams[0]->valid() || streams[1]->valid();
    if (!outputs_open && child.try_wait()) break;
    int timeout = -1;
    if (limits.time_limit) {
      auto left = *limits.time_limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start);
      if (left.count() <= 0) {
        end_with(Ended::TimeLimit);
        break;
      }
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
    }
    // Without a way to hear the exit, look again now and then.
    if (!outputs_open && !exit_fd.valid()) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
    pollfd fds[4];
    int count = 0;
    int stream_slot[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (!streams[i]->valid()) continue;
      stream_slot[i] = count;
      fds[count++] = {streams[i]->get(), POLLIN, 0};
    }
    if (!outputs_open && exit_fd.valid()) fds[count++] = {exit_fd.get(), POLLIN, 0};
    if (wake.fd() >= 0) fds[count++] = {wake.fd(), POLLIN, 0};
    int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
    if (ready < 0 && errno != EINTR) {
      int err = errno;
      child.kill_group();
      return fail(system_text(err));
    }
    bool capped = false;
    for (int i = 0; i < 2; ++i) {
      if (stream_slot[i] < 0 || !(fds[stream_slot[i]].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(streams[i]->get(), buffer, sizeof buffer);
      if (got > 0) {
        kept[i]->append(buffer, static_cast<std::size_t>(got));
        if (limits.output_cap && kept[i]->size() > *limits.output_cap) {
          kept[i]->resize(*limits.output_cap);
          capped = true;
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        *streams[i] = files::Fd(-1);
      }
    }
    if (capped) {
      end_with(Ended::OutputCap);
      break;
    }
  }
  KYV_TRY(result.status, child.wait());
  return result;
}

}  // namespace kyv::process
