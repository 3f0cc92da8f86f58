#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/log.h"
#include "core/utf8.h"
#include "mcp_connection/handles.h"

namespace kyv::mcp_connection {
namespace {

void take_line(std::string_view raw, const std::string& tag, StderrBuffer& buffer) {
  std::string text = utf8::from_lossy(raw);
  if (text.size() > kStderrLineBytes) text.resize(utf8::floor_char_boundary(text, kStderrLineBytes));
  std::string_view line = utf8::trim(text);
  if (line.empty()) return;
  log::line(tag, line);
  std::lock_guard lock(buffer.mu);
  if (buffer.text.size() < kStderrBufferBytes) {
    buffer.text += line;
    buffer.text += '\n';
  }
}

}  // namespace

void ServerProcess::kill() {
  child.kill_group();
  if (stderr_reader.joinable()) {
    stderr_reader.request_stop();
    stderr_reader.join();
  }
}

void read_server_stderr(std::stop_token stop, files::Fd stream, std::string server_id,
                        std::shared_ptr<StderrBuffer> buffer) {
  const std::string tag = "mcp stderr:" + server_id;
  // A few bytes beyond the kept length, so a character cut by the limit can
  // still be recognised and cut whole.
  constexpr std::size_t kRawLineBytes = kStderrLineBytes + 4;
  std::string line;
  bool overlong = false;
  char chunk[8192];
  while (!stop.stop_requested()) {
    pollfd p{stream.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t got = ::read(stream.get(), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    std::string_view data(chunk, static_cast<std::size_t>(got));
    while (!data.empty()) {
      auto newline = data.find('\n');
      std::string_view piece = data.substr(0, newline);
      if (!overlong) {
        line.append(piece.substr(0, std::min(piece.size(), kRawLineBytes - std::min(line.size(), kRawLineBytes))));
        if (line.size() >= kRawLineBytes) overlong = true;
      }
      if (newline == std::string_view::npos) break;
      take_line(line, tag, *buffer);
      line.clear();
      overlong = false;
      data.remove_prefix(newline + 1);
    }
  }
  if (!line.empty()) take_line(line, tag, *buffer);
}

}  // namespace kyv::mcp_connection
