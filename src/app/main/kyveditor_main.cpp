// kyveditor: the native side of the assistant, with the headless shell.
//
//   kyveditor [--help] [--version] [--register-desktop-entry] [PATH | URL]...
//
// Paths of Markdown and text documents (and file:// URLs of them) given here
// are opened once the front end is ready; kyveditor:// links are handled as
// deep links. A second launch hands its arguments to the running instance.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app_config/config.h"
#include "core/sqlite.h"
#include "shell_windows/desktop_entry.h"

namespace {

void print_usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: kyveditor [--help] [--version] [--register-desktop-entry] [PATH | URL]...\n"
               "\n"
               "Starts the assistant's native side: the local HTTP API and the front end's\n"
               "IPC endpoint on 127.0.0.1. Markdown and text documents (.md, .markdown,\n"
               ".txt, also as file:// URLs) given as arguments open in the main window;\n"
               "kyveditor:// links are passed to the application. When it already runs,\n"
               "the arguments go to the running instance and this launch ends.\n"
               "\n"
               "  --help                    show this text and exit\n"
               "  --version                 show the version and exit\n"
               "  --register-desktop-entry  make this program the desktop's handler of\n"
               "                            kyveditor:// links, then exit\n"
               "\n"
               "Environment: KYVEDITOR_APP_DATA_DIR (data directory), KYV_API_PORT (first\n"
               "port tried, default 9527; 0 takes any free port), KYV_PERF_LOG (timing lines).\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_usage(stdout);
      return 0;
    }
    if (arg == "--version" || arg == "-V") {
      const auto& config = kyv::app_config::app_config();
      std::printf("%s %s\n", config.product_name.c_str(), config.version.c_str());
      return 0;
    }
    if (arg == "--register-desktop-entry") {
      std::error_code ec;
      auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) self = std::filesystem::absolute(argv[0]);
      const auto& config = kyv::app_config::app_config();
      auto written = kyv::shell_windows::register_desktop_entry(config.identifier, config.product_name, self);
      if (!written) {
        std::fprintf(stderr, "kyveditor: %s\n", written.error().c_str());
        return 1;
      }
      std::printf("%s\n", written->c_str());
      return 0;
    }
    if (arg.starts_with("--")) {
      std::fprintf(stderr, "kyveditor: unknown option %s\n\n", argv[i]);
      print_usage(stderr);
      return 2;
    }
    args.emplace_back(arg);
  }

  kyv::sqlite::disable_memory_statistics();

  // Quit from the system (Ctrl-C, a service stop) is a clean exit like any
  // other. The signals are blocked before any thread starts, so only the
  // waiting thread below receives them.
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGINT);
  sigaddset(&quit_signals, SIGTERM);
  sigaddset(&quit_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);
  // A peer that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit then fails with an error the caller
  // sees, instead of killing the process.
  signal(SIGXFSZ, SIG_IGN);

  std::thread([quit_signals] {
    int sig = 0;
    if (sigwait(&quit_signals, &sig) == 0) kyv::app::request_exit_from_signal();
  }).detach();

  const int code = kyv::app::run(std::move(args));
  std::fflush(stdout);
  std::fflush(stderr);
  // Spawned tasks end with the process; nothing waits for them.
  std::_Exit(code);
}
