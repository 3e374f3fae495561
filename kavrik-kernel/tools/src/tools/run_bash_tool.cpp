// run_bash: the shell tool over the context's folders, time limit, stop
// flag and output form, with backups of the files the command names.

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_tools/shell/shell_command.h"
#include "kavrik_tools/tool_base/file_backups.h"
#include "tools/tool_arms.h"

namespace kavrik::detail {

ToolResult run_bash_tool(ToolContext& context, const prepared::RunBash& call) {
  RunBashContext settings;
  settings.workdir = context.workdir;
  settings.launch_dir = context.launch_dir;
  settings.bash_timeout = context.bash_timeout;
  settings.stop_flag = context.stop_flag;
  settings.slim_output = context.slim_output;
  const std::filesystem::path root = absolute_path(context.workdir);
  const std::optional<std::filesystem::path> backups = command_backups_folder(settings);
  BackupLedger& ledger = context.backups;
  const BackupStep backup = [&](const std::filesystem::path& path,
                                std::vector<std::string>& names) {
    backup_before_change(path, root, backups, names, ledger);
  };
  return run_bash_result(settings, call.command, backup);
}

}  // namespace kavrik::detail
