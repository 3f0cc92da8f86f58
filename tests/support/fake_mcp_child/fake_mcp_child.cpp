// A scripted child process standing in for a tool server on standard streams.
//
//   fake_mcp_child <script file> [<record file>]
//
// Runs the script's lines in order; each read request line is appended to
// the record file. Commands:
//   read               read one line from stdin, remember its "id" (requests only)
//   out <text>         write text and "\n" to stdout; {id}, {id+1}, {id-1}
//                      stand for the last read id
//   raw <text>         the same without "\n"
//   big <n>            a stdout line of n "x"
//   err <text>         a stderr line (empty text: a blank line)
//   errbig <n>         a stderr line of n "e"
//   errbytes <hex>     raw bytes and "\n" to stderr
//   env <name>         "<name>=<value>" (or "<name> unset") to stderr
//   sleep <ms>
//   grandchild <file>  start "sleep 300" in our process group, its pid to file
//   pid <file>         our pid to file
//   close_stdout
//   serve              until stdin ends: answer each request with
//                      {"jsonrpc":"2.0","id":<id>,"result":{"method":"<method>"}}
//   exit <code>
// At the end of the script the program sleeps until killed.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::string g_record;
long long g_id = 0;

void record(const std::string& line) {
  if (g_record.empty()) return;
  std::ofstream out(g_record, std::ios::app);
  out << line << "\n";
}

// The number after "id": in a request line (naive: our client writes compact JSON).
long long id_of(const std::string& line) {
  auto at = line.find("\"id\":");
  if (at == std::string::npos) return -1;
  return std::atoll(line.c_str() + at + 5);
}

std::string method_of(const std::string& line) {
  auto at = line.find("\"method\":\"");
  if (at == std::string::npos) return "";
  auto end = line.find('"', at + 10);
  return line.substr(at + 10, end - at - 10);
}

std::string expand(std::string text) {
  const std::pair<std::string, long long> marks[] = {{"{id+1}", g_id + 1}, {"{id-1}", g_id - 1}, {"{id}", g_id}};
  for (const auto& [mark, value] : marks) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
      text.replace(at, mark.size(), std::to_string(value));
  }
  return text;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::exit(3);
    done += static_cast<std::size_t>(n);
  }
}

bool read_line(std::string& line) {
  line.clear();
  char c;
  while (true) {
    ssize_t n = ::read(0, &c, 1);
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc > 2) g_record = argv[2];
  ::signal(SIGPIPE, SIG_IGN);
  std::ifstream script(argv[1]);
  std::string command_line;
  while (std::getline(script, command_line)) {
    auto space = command_line.find(' ');
    std::string command = command_line.substr(0, space);
    std::string arg = space == std::string::npos ? "" : command_line.substr(space + 1);
    if (command == "read") {
      std::string line;
      if (!read_line(line)) return 4;
      record(line);
      // Only our requests carry a method; an answer to a server request keeps the last id.
      if (line.find("\"method\"") != std::string::npos) g_id = id_of(line);
    } else if (command == "out") {
      write_all(1, expand(arg) + "\n");
    } else if (command == "raw") {
      write_all(1, expand(arg));
    } else if (command == "big") {
      write_all(1, std::string(std::stoull(arg), 'x') + "\n");
    } else if (command == "err") {
      write_all(2, arg + "\n");
    } else if (command == "errbig") {
      write_all(2, std::string(std::stoull(arg), 'e') + "\n");
    } else if (command == "errbytes") {
      std::string bytes;
      for (std::size_t i = 0; i + 1 < arg.size(); i += 2) bytes += static_cast<char>(std::stoi(arg.substr(i, 2), nullptr, 16));
      write_all(2, bytes + "\n");
    } else if (command == "env") {
      const char* value = std::getenv(arg.c_str());
      write_all(2, value ? arg + "=" + value + "\n" : arg + " unset\n");
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(arg)));
    } else if (command == "grandchild") {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
        std::_Exit(127);
      }
      std::ofstream(arg) << pid;
    } else if (command == "pid") {
      std::ofstream(arg) << ::getpid();
    } else if (command == "close_stdout") {
      ::close(1);
    } else if (command == "serve") {
      std::string line;
      while (read_line(line)) {
        record(line);
        long long id = id_of(line);
        if (line.find("\"id\":") == std::string::npos) continue;
        write_all(1, "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"result\":{\"method\":\"" +
                         method_of(line) + "\"}}\n");
      }
      return 0;
    } else if (command == "exit") {
      return std::atoi(arg.c_str());
    }
  }
  while (true) std::this_thread::sleep_for(std::chrono::seconds(60));
}
