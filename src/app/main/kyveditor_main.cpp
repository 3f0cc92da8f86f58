// kyveditor: the native side of the assistant, with the headless shell.
//
//   kyveditor [--help] [--version] [PATH | URL]...
//
// Paths of Markdown and text documents (and file:// URLs of them) given here
// are opened once the front end is ready.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app_config/config.h"

namespace {

void print_usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: kyveditor [--help] [--version] [PATH | URL]...\n"
               "\n"
               "Starts the assistant's native side: the local HTTP API and the front end's\n"
               "IPC endpoint on 127.0.0.1. Markdown and text documents (.md, .markdown,\n"
               ".txt, also as file:// URLs) given as arguments open in the main window.\n"
               "\n"
               "  --help     show this text and exit\n"
               "  --version  show the version and exit\n"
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
    if (arg.starts_with("--")) {
      std::fprintf(stderr, "kyveditor: unknown option %s\n\n", argv[i]);
      print_usage(stderr);
      return 2;
    }
    args.emplace_back(arg);
  }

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
