/*
 * Checks how checkpoint_files derives three related paths from a working directory and an optional
 * checkpoint path. The meta file is the checkpoint's name with .json replaced by .meta.json, and
 * the backups folder follows the checkpoint's own directory even when that lies outside the
 * working directory.
 */
#include "kavrik_agent/agent/checkpoint_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik {
namespace {

struct Case {
  std::string workdir;
  std::string checkpoint;
  std::string expected_checkpoint;
  std::string meta;
  std::string backups;
};

TEST(CheckpointFilesTest, FilesFollowTheCheckpoint) {
  // An empty checkpoint selects .agent_state.json in the workdir. For "/w/./.agent_state.json" the
  // checkpoint and meta paths keep the "./", while backups comes out as plain "/w/backups".
  const std::vector<Case> cases = {
      {"/w", "", "/w/.agent_state.json", "/w/.agent_state.meta.json", "/w/backups"},
      {"/w", "/w/.agent_state.json", "/w/.agent_state.json", "/w/.agent_state.meta.json",
       "/w/backups"},
      {"/w/", "/w/./.agent_state.json", "/w/./.agent_state.json", "/w/./.agent_state.meta.json",
       "/w/backups"},
      {"/w", "/home/.quillet/sessions/acp_1218_041500.state.json",
       "/home/.quillet/sessions/acp_1218_041500.state.json",
       "/home/.quillet/sessions/acp_1218_041500.state.meta.json",
       "/home/.quillet/sessions/backups"},
  };
  for (const Case& c : cases) {
    const CheckpointFiles files = checkpoint_files(c.workdir, c.checkpoint);
    EXPECT_EQ(files.checkpoint.string(), c.expected_checkpoint) << c.checkpoint;
    EXPECT_EQ(files.meta.string(), c.meta) << c.checkpoint;
    EXPECT_EQ(files.backups.string(), c.backups) << c.checkpoint;
  }
}

}  // namespace
}  // namespace kavrik
