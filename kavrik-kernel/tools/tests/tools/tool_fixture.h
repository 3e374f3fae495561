#pragma once
// A ToolContext over a fresh working folder (named "myproj"), with a gate
// whose questions are answered from a script.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kavrik_tools/tool_base/tool_context.h"
#include "support/scripted_asker.h"
#include "support/temp_folder.h"

namespace kavrik::testing {

class ToolFixture : public ::testing::Test {
 protected:
  ToolFixture() : workdir_(folder_.folder("myproj")) { reset_context(SafetyPolicy{}); }

  void reset_context(SafetyPolicy policy) {
    context_ = std::make_unique<ToolContext>(
        workdir_,
        SafetyGate(std::move(policy), asker_, fixed_env({{"HOME", (folder_ / "home").string()}})));
    context_->home_dir = folder_ / "agent_home";
    context_->hook_options.output_grace = std::chrono::milliseconds(200);
    context_->hook_options.base_env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
  }

  // A hook for every tool, or for the tools whose whole name the matcher takes.
  void add_hook(HookEvent event, std::string command, std::string_view matcher = "") {
    std::optional<base::Regex> regex;
    if (!matcher.empty()) {
      regex = base::Regex::fixed("^(?:" + std::string(matcher) + ")$", base::Regex::Mode::Unicode);
    }
    context_->hooks.cwd = workdir_.string();
    context_->hooks.hooks.push_back(
        Hook{event, std::move(regex), std::move(command), std::chrono::seconds(60), "test"});
  }

  std::string read(const std::filesystem::path& path) const { return readText(path); }

  TempFolder folder_;
  std::filesystem::path workdir_;
  ScriptedAsker asker_;
  std::unique_ptr<ToolContext> context_;
};

}  // namespace kavrik::testing
