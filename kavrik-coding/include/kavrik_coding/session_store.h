#pragma once
// A coding session on disk and through one prompt turn. Its files live in
// the agent home's sessions folder, each named by the session id and a
// suffix (".json", ".meta.json", ".transcript.jsonl", ".state.json",
// ".asking.json", the ".files" folder and a few more); nothing of the
// session goes into the client's working folder. session_files_exist says
// whether an id is taken on disk.
//
// run_turn_thread is the body of the thread that runs one prompt: it takes
// the session's carried entries into a fresh session agent, runs the turn,
// puts the entries back and sends TurnDone as the channel's last message.
//
// Threading: session_files_exist is safe from any thread. run_turn_thread
// runs on the turn thread (start_turn_thread) and shares only the channel
// and the entry list, whose lock it holds only while moving the list.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_coding/coding_harness.h"
#include "kavrik_coding/session_runtime.h"
#include "kavrik_coding/turn_channel.h"
#include "kavrik_conversation/chat/message.h"

namespace kavrik::coding {

// True when the sessions folder holds a file or folder named by the id and
// one of ".json", ".meta.json", ".state.json", ".transcript.jsonl",
// ".files". An entry whose metadata cannot be read counts as absent.
bool session_files_exist(const std::filesystem::path& sessions_dir, std::string_view id);

// <sessions>/<id><suffix>.
std::filesystem::path session_file(const std::filesystem::path& sessions_dir, std::string_view id,
                                   std::string_view suffix);

// What the prompt moves into its turn thread.
struct TurnThreadInputs {
  CodingSessionSpec spec;
  // The session's conversation; empty for its first prompt.
  std::vector<Message> history;
  std::string prompt;
  std::string session_id;
  std::shared_ptr<const CodingHarness> harness;
  std::shared_ptr<SharedSessionEntries> entries;
  TurnSender sender;
};

// Runs one turn: opens the session agent (a failure becomes the outcome and
// leaves the entries as they were), moves the entries in, runs the turn
// over the history and the prompt as a new user message (or, for a first
// prompt, over the opening messages of the prompt), moves the entries
// back, drops the agent and sends TurnDone. An exception of the turn
// becomes an Aborted outcome; nothing leaves this function.
void run_turn_thread(TurnThreadInputs inputs) noexcept;

}  // namespace kavrik::coding
