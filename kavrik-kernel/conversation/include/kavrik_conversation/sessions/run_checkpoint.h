#pragma once
// The run checkpoint: the whole conversation of a running task, kept in
// ".agent_state.json" of the work folder (compact JSON array, old images
// pruned) so that a task stopped by Ctrl-C, a crash or a kill can be resumed.
// Written through base's atomic write, so a reader sees the previous or the
// new checkpoint, never a partial one.
//
// Threading: call from the thread that runs the turn; no locks.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kavrik_conversation/chat/message.h"

namespace kavrik {

inline constexpr std::string_view kCheckpointFileName = ".agent_state.json";

// Writes the checkpoint; failures are logged and otherwise ignored.
void save_agent_state(const std::filesystem::path& checkpoint,
                      const std::vector<Message>& messages);

// Writes the checkpoints of one growing conversation, as save_agent_state
// does and with the same bytes, keeping the compact text of each message it
// wrote: a save writes anew only the messages whose wire form changed since
// the previous save, so its cost is the new messages and the copy to disk.
// A conversation that carries images is written whole (its pruning may
// change any message).
//
// Threading: use from one thread at a time.
class CheckpointWriter {
 public:
  void save(const std::filesystem::path& checkpoint, const std::vector<Message>& messages);

 private:
  std::vector<Message> messages_;
  std::vector<std::string> texts_;
  // The file's text, kept so that its memory is reused.
  std::string text_;
};

// The conversation of <work folder>/.agent_state.json with its unfinished
// assistant tail removed; nullopt when there is no readable checkpoint. A
// checkpoint that does not parse is moved aside to ".agent_state.json.corrupt"
// (replacing an earlier one), never deleted.
std::optional<std::vector<Message>> restore_agent_state(const std::filesystem::path& work_folder);

}  // namespace kavrik
