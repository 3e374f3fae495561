/*
 * Checks the limits put on a child agent: which tools it may use, and which paths count as
 * sensitive or as system areas. child_allowed_tools filters a configured list, and
 * restrict_face_to_child_tools then applies the result to a ToolFace, trimming its names and
 * filling its disabled set. The path tests cover the pattern lists separately, with built-in
 * defaults standing in for empty settings.
 */
#include "kavrik_agent/agent/child_restrictions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kavrik {
namespace {

using Names = std::vector<std::string>;

TEST(ChildRestrictionsTest, AllowedTools) {
  struct Case {
    Names configured;
    bool allow_commands;
    Names expected;
  };
  // An empty configuration gives the default list, and allow_commands does not add run_bash to it.
  // With a configured list the flag matters: run_bash and web_fetch survive only when it is true.
  const std::vector<Case> cases = {
      {{}, false, {"read_file", "list_dir", "create_file", "todo", "finish"}},
      {{}, true, {"read_file", "list_dir", "create_file", "todo", "finish"}},
      {{"read_file", "run_bash", "web_fetch"}, false, {"read_file"}},
      {{"read_file", "run_bash", "web_fetch"}, true, {"read_file", "run_bash", "web_fetch"}},
      {{"enable_tools", "memory_store", "finish"}, false, {"finish"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(child_allowed_tools(c.configured, c.allow_commands), c.expected)
        << c.configured.size() << " " << c.allow_commands;
  }
}

TEST(ChildRestrictionsTest, DefaultFaceKeepsCoreOrderAndDisablesTheRest) {
  ToolFace face = new_tool_face({"edit_file"}, false);
  restrict_face_to_child_tools(face, child_allowed_tools({}, false));
  // The order is that of the face, not of the allowed list, which starts with read_file and
  // list_dir.
  EXPECT_EQ(face.names, (Names{"create_file", "read_file", "list_dir", "todo", "finish"}));
  EXPECT_EQ(face.disabled,
            (ToolNameSet{"append_file", "batch_tools", "delete_file", "edit_file", "enable_tools",
                         "mcp_call", "memory_recall", "memory_store", "run_bash", "search_files",
                         "skills", "web_fetch", "web_search", "web_search_multi"}));
}

TEST(ChildRestrictionsTest, CommandsAllowedKeepRunBash) {
  ToolFace face = new_tool_face({}, false);
  restrict_face_to_child_tools(face,
                               child_allowed_tools({"read_file", "run_bash", "web_fetch"}, true));
  // The face's names are filtered, never extended: web_fetch is allowed and so not disabled, yet
  // it does not appear among the names. Three allowed tools out of 19 leave 16 disabled.
  EXPECT_EQ(face.names, (Names{"read_file", "run_bash"}));
  EXPECT_EQ(face.disabled.count("run_bash"), 0u);
  EXPECT_EQ(face.disabled.count("web_fetch"), 0u);
  EXPECT_EQ(face.disabled.size(), 16u);
}

TEST(ChildRestrictionsTest, EmptyAllowedListDisablesAllNineteen) {
  ToolFace face = new_tool_face({}, false);
  restrict_face_to_child_tools(face, {});
  EXPECT_TRUE(face.names.empty());
  EXPECT_EQ(face.disabled.size(), 19u);
}

TEST(ChildRestrictionsTest, CoreSystemFolder) {
  struct Case {
    std::string root;
    Names patterns;
    bool expected;
  };
  // "/etcetera" shows that a shared prefix with /etc is not enough. Configured patterns replace
  // the defaults, so "/etc/x" stops matching under {"/srv/"}. Blank patterns must match nothing,
  // because an empty substring would otherwise match every root.
  const std::vector<Case> cases = {
      {"/etc/x", {}, true},
      {"/etcetera", {}, false},
      {"/home/a/work", {}, false},
      {"/mnt/c/Windows/Temp", {}, true},
      {"/srv/Program Files/x", {}, true},
      {"/srv/data", {"/srv/"}, true},
      {"/etc/x", {"/srv/"}, false},
      {"/srv/data", {"  ", ""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(root_in_core_system_dir(c.root, c.patterns), c.expected) << c.root;
  }
}

TEST(ChildRestrictionsTest, PathPolicyDefaultsAndSettings) {
  const ChildPathPolicy defaults = make_child_path_policy("/nonexistent/kavrik-child", {}, {},
                                                          {"*.md"}, {"read_file", "finish"});
  EXPECT_EQ(defaults.base_dir, "/nonexistent/kavrik-child");
  ASSERT_EQ(defaults.sensitive_patterns.size(), 34u);
  EXPECT_EQ(defaults.sensitive_patterns.front(), ".vhdx");
  EXPECT_EQ(defaults.sensitive_patterns.back(), ".dovrin");
  ASSERT_EQ(defaults.outside_patterns.size(), 24u);
  EXPECT_EQ(defaults.outside_patterns.front(), "\\\\wsl");
  EXPECT_EQ(defaults.outside_patterns.back(), "\\etc\\");
  EXPECT_EQ(defaults.read_allow_patterns, (Names{"*.md"}));
  EXPECT_FALSE(defaults.workdir_in_system_area);
  EXPECT_EQ(defaults.tool_face, (std::set<std::string>{"finish", "read_file"}));

  const ChildPathPolicy configured =
      make_child_path_policy("/etc/kavrik-missing-child", {"vault"}, {"/srv/"}, {}, {});
  EXPECT_EQ(configured.sensitive_patterns, (Names{"vault"}));
  EXPECT_EQ(configured.outside_patterns, (Names{"/srv/"}));
  // Still true although "/srv/" is the only outside pattern, so this flag does not depend on the
  // configured list containing the workdir.
  EXPECT_TRUE(configured.workdir_in_system_area);
}

}  // namespace
}  // namespace kavrik
