#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"

namespace kavrik::cli {
namespace {

using kavrik::testing::KavrikProcess;
using kavrik::testing::ProcessOutcome;

const std::string kRunScript = std::string(TEST_SOURCE_DIR) + "/../../scripts/run.sh";

// scripts/run.sh with the built program in place of a Release build.
class RunScript : public ::testing::Test {
 protected:
  ProcessOutcome script(const std::vector<std::string>& args, KavrikProcess::Env env,
                        std::string_view input = "") {
    env.emplace("HOME", (temp_ / "home").string());
    env.emplace("KAVRIK_HOME", (temp_ / "kavrik-home").string());
    env.emplace("KAVRIK_BIN", KAVRIK_PROGRAM);
    std::vector<std::string> words{kRunScript};
    words.insert(words.end(), args.begin(), args.end());
    KavrikProcess process(words, env, temp_.path(), "bash");
    if (!input.empty()) process.write_stdin(input);
    return process.finish();
  }
  base::testing::TempDir temp_{"kavrik-run-script"};
};

TEST_F(RunScript, WithoutAModelServerSaysHowToStartOne) {
  const ProcessOutcome outcome =
      script({}, {{"OLLAMA_HOST", kavrik::testing::unused_loopback_url()}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("No model server answers at http://127.0.0.1:"), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("`ollama serve`"), std::string::npos) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(temp_ / "home/kavrik-work"));
}

TEST_F(RunScript, ArgumentsGoToKavrik) {
  const ProcessOutcome outcome = script({"tools", "--enable", "web_fetch"}, {});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("\"name\": \"web_fetch\""), std::string::npos);
  EXPECT_NE(outcome.out.find("\"name\": \"finish\""), std::string::npos);
}

}  // namespace
}  // namespace kavrik::cli
