// Reading run traces back in tests: JSON Lines files and the event log of a
// chat request (<app data>/runtime-runs/rag-chat/<session>/<request>/).
//
// Header only: the support library links core alone.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "support/temp_env.h"

namespace kyv::testing {

// Every line of a JSON Lines file, parsed (a line that does not parse fails
// the test); none when the file is missing.
inline std::vector<Json> read_jsonl(const std::filesystem::path& file) {
  std::vector<Json> out;
  if (!std::filesystem::exists(file)) return out;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) {
    Json value = Json::parse(line, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << file << ": " << line;
    if (!value.is_discarded()) out.push_back(std::move(value));
  }
  return out;
}

// The run folder of a chat request whose id is its own folder name, under
// whichever session folder holds it; empty when there is none.
inline std::filesystem::path rag_run_folder(const std::filesystem::path& app_data, std::string_view request_id) {
  const std::filesystem::path root = app_data / "runtime-runs" / "rag-chat";
  if (!std::filesystem::exists(root)) return {};
  for (const auto& session : std::filesystem::directory_iterator(root)) {
    const std::filesystem::path candidate = session.path() / std::string(request_id);
    if (std::filesystem::is_directory(candidate)) return candidate;
  }
  return {};
}

// The event lines of a chat request, in file order.
inline std::vector<Json> rag_run_events(const std::filesystem::path& app_data, std::string_view request_id) {
  const std::filesystem::path folder = rag_run_folder(app_data, request_id);
  if (folder.empty()) return {};
  return read_jsonl(folder / "agent-run-events.jsonl");
}

// Their event names; a latency marker reads "latency_marker:<stage>".
inline std::vector<std::string> rag_run_event_names(const std::filesystem::path& app_data,
                                                    std::string_view request_id) {
  std::vector<std::string> names;
  for (const Json& line : rag_run_events(app_data, request_id)) {
    std::string name = line.value("event", std::string());
    if (name == "latency_marker") name += ":" + line.value("stage", std::string());
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace kyv::testing
