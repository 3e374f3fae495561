/*
 * Runs the repository's start script under bash with the built program and a temporary home, and
 * checks its two uses: passing arguments through to kavrik, and opening a chat when there are
 * none. The chat cases depend on OLLAMA_HOST, which points at a fake server or at an address where
 * nothing listens.
 */
#include <gtest/gtest.h>

#include <base/json.h>
#include <base/testing/temp_dir.h>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"
#include "support/scripted_model.h"

namespace kavrik::cli {
namespace {

using kavrik::testing::KavrikProcess;
using kavrik::testing::ProcessOutcome;

// Resolved from the tests' source folder, so moving either the tests or the script breaks this
// path.
const std::string kRunScript = std::string(TEST_SOURCE_DIR) + "/../../scripts/run.sh";

// `scripts/run.sh kavrik ...` with the built program in place of a Release
// build.
class RunScript : public ::testing::Test {
 protected:
  ProcessOutcome script(const std::vector<std::string>& args, KavrikProcess::Env env,
                        std::string_view input = "") {
    // emplace leaves an existing key alone, so a value a test passes in env takes precedence over
    // these defaults.
    env.emplace("HOME", (temp_ / "home").string());
    env.emplace("KAVRIK_HOME", (temp_ / "kavrik-home").string());
    env.emplace("KAVRIK_BIN", KAVRIK_PROGRAM);
    std::vector<std::string> words{kRunScript, "kavrik"};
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
  // The script must find the server before it creates the work folder, so a failed start leaves
  // nothing behind.
  EXPECT_FALSE(std::filesystem::exists(temp_ / "home/kavrik-work"));
}

TEST_F(RunScript, ArgumentsGoToKavrik) {
  // No server address is given here, as listing the tools does not need a model.
  const ProcessOutcome outcome = script({"tools", "--enable", "web_fetch"}, {});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("\"name\": \"web_fetch\""), std::string::npos);
  EXPECT_NE(outcome.out.find("\"name\": \"finish\""), std::string::npos);
}

// The chat starts with the server's first model, or KAVRIK_MODEL, in
// ~/kavrik-work; the end of input ends it.
TEST_F(RunScript, WithoutArgumentsChatsWithTheFirstListedModel) {
  kavrik::testing::FakeModelServer server;
  // Two models are listed so that the default choice and the one named by KAVRIK_MODEL can be told
  // apart.
  server.on("GET", "/api/tags",
            kavrik::testing::FakeReply::json(
                R"({"models":[{"name":"first:1b","size":1},{"name":"second:2b","size":2}]})"));
  server.on("POST", "/api/chat", kavrik::testing::ollama_reply("Hi."));
  const ProcessOutcome first = script({}, {{"OLLAMA_HOST", server.base_url()}}, "hello\n");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("[chat] type exit to quit.\nyou> "), std::string::npos) << first.out;
  EXPECT_TRUE(std::filesystem::is_directory(temp_ / "home/kavrik-work"));
  const ProcessOutcome named =
      script({}, {{"OLLAMA_HOST", server.base_url()}, {"KAVRIK_MODEL", "second:2b"}}, "hello\n");
  EXPECT_EQ(named.status, 0) << named.err;
  std::vector<std::string> models;
  // The fake server keeps the requests of both runs in order. Those to other paths, such as the
  // model listing, are skipped, which leaves one chat request per run: first:1b by default, then
  // second:2b by name.
  for (const auto& request : server.requests()) {
    if (request.path != "/api/chat") continue;
    models.push_back(base::parseJson(request.body).at("model").get<std::string>());
  }
  EXPECT_EQ(models, (std::vector<std::string>{"first:1b", "second:2b"}));
}

}  // namespace
}  // namespace kavrik::cli
