// Streamed chat completions: opening a stream with time-out, retries and
// cancellation, and reading its chunks one at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ai_client/request.h"
#include "ai_client/routes.h"
#include "core/cancel.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::ai_client {

// What reading a stream gives next.
struct StreamNext {
  enum class Kind { Chunk, Error, End, TimedOut, Cancelled };
  Kind kind = Kind::End;
  Json chunk;         // Kind::Chunk: the parsed data of one event
  std::string error;  // Kind::Error: the item's text
};

// The chunks of one streamed response, produced by a transfer running on a
// thread of its own. Items are the events' JSON data or error texts
// ("failed to deserialize api response: …" for data that is not JSON,
// "stream failed: …" for a transfer that broke); the event "[DONE]" ends the
// stream. Dropping the stream stops the transfer.
class ChatChunkStream {
 public:
  ~ChatChunkStream();
  ChatChunkStream(const ChatChunkStream&) = delete;
  ChatChunkStream& operator=(const ChatChunkStream&) = delete;

  // Waits for the next item. With a time-out the wait gives up after it (an
  // item already there is returned first). A fired `cancel` wins over an item
  // that is ready.
  StreamNext next(std::optional<std::chrono::milliseconds> timeout, const CancelToken* cancel = nullptr);

  struct Shared;

 private:
  friend struct StreamOpener;
  ChatChunkStream() = default;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

StreamNext chat_completion_json_stream_next(ChatChunkStream& stream,
                                            std::optional<std::chrono::milliseconds> timeout,
                                            const CancelToken* cancel = nullptr);

// Opens a streamed request: waits for the response status within the open
// time-out, and repeats failed attempts under the retry policy. An error
// status fails the attempt with "Invalid status code: {status} {reason}"
// followed by the gateway's body (as the policy says). With `cancel`, a fired
// token ends the open (also during a back-off) with "cancelled".
Result<std::unique_ptr<ChatChunkStream>> chat_completion_create_stream(const EndpointClient& client, ChatRequest request,
                                                                       std::optional<std::string_view> prompt_cache_key,
                                                                       const AppHandle& app,
                                                                       const CancelToken* cancel = nullptr);

inline constexpr std::string_view kCancelledText = "cancelled";

// How long a reader waits for the next item: the first within
// kFirstChunkTimeout, each later one within kBetweenChunksTimeout.
std::chrono::milliseconds stream_item_timeout(uint32_t items_received);
// The error when that wait passes: "stream timed out: no first chunk within
// {}s" or "stream timed out: no chunk within {}s".
std::string stream_timeout_text(uint32_t items_received);

// A vision request body this large (embedded video, say) can keep the model
// from starting for a long time: its first item is awaited for
// kVisionFirstChunkSeconds instead.
inline constexpr uint64_t kLargeVisionBody = 5'242'880;
inline constexpr uint64_t kVisionFirstChunkSeconds = 600;
// The user's explanation when that wait passes, with the body size in whole MiB.
std::string vision_timeout_text(uint64_t body_size);

// True for the stream errors that only mean one chunk could not be read.
bool is_malformed_chunk_error(std::string_view text);

}  // namespace kyv::ai_client
