/*
 * Derives the paths of a checkpoint, its metadata and its backups from the work folder and an
 * optional explicit path, without creating anything.
 */
#include "kavrik_agent/agent/checkpoint_files.h"

#include "kavrik_conversation/sessions/run_checkpoint.h"
#include "kavrik_tools/tool_base/tool_context.h"

namespace kavrik {

CheckpointFiles checkpoint_files(const std::filesystem::path& workdir,
                                 const std::filesystem::path& checkpoint_path) {
  CheckpointFiles files;
  files.checkpoint = checkpoint_path.empty() ? workdir / kCheckpointFileName : checkpoint_path;
  files.meta = files.checkpoint;
  // Replaces the last extension only: run.json gives run.meta.json.
  files.meta.replace_extension("meta.json");
  const std::filesystem::path folder = files.checkpoint.parent_path();
  files.backups = same_folder(folder, workdir) ? workdir / "backups" : folder / "backups";
  return files;
}

}  // namespace kavrik
