#pragma once
// The files of a turn's run checkpoint. A host may move the checkpoint out of
// the working folder (an ACP session keeps "<id>.state.json" in the
// sessions folder); the files that belong to it move with it, so that the
// host that repairs or resumes a checkpoint finds them where it looks.
//
// Threading: a pure function.
#include <filesystem>

namespace kavrik {

struct CheckpointFiles {
  // The conversation's checkpoint.
  std::filesystem::path checkpoint;
  // The time spent on the task: the checkpoint's extension "json" replaced
  // by "meta.json" (".agent_state.meta.json", "<id>.state.meta.json").
  std::filesystem::path meta;
  // The run's backups: "backups" in the working folder when the checkpoint
  // lies there, else beside the checkpoint.
  std::filesystem::path backups;
};

// The files of `checkpoint_path`; an empty path means the working folder's
// ".agent_state.json".
CheckpointFiles checkpoint_files(const std::filesystem::path& workdir,
                                 const std::filesystem::path& checkpoint_path);

}  // namespace kavrik
