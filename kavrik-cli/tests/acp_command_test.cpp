/*
 * Checks the acp command at two levels. Table tests call the model and policy helpers directly,
 * while the process tests start the real program with its input and compare exit status, standard
 * output and standard error. The process tests share a temporary home and an engine address where
 * nothing answers, so they need no running model. Standard output carries the protocol, hence the
 * repeated check that nothing else appears there.
 */
#include "kavrik_cli/acp_command.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <base/json.h>

#include "support/kavrik_process.h"
#include "support/temp_folder.h"

namespace kavrik::cli {
namespace {

using base::Json;
using kavrik::testing::KavrikProcess;
using kavrik::testing::TempFolder;

// A case without an expected model is one where the command must fail.
struct ModelCase {
  std::optional<std::string> option;
  std::map<std::string, std::string> env;
  std::optional<std::string> model;
};

TEST(AcpModelTest, OptionThenKavrikThenDovrinThenTheModelTable) {
  Config config;
  config.models = {{"Big", "big:70b"}};
  // A blank option is an error and does not fall back to KAVRIK_MODEL. A variable that is blank or
  // not valid UTF-8 gives no model, and in the latter case DOVRIN_MODEL is used. The model table
  // is matched exactly, case and spaces included: "Big" becomes big:70b, while "big" and " Big"
  // pass through unchanged.
  const std::vector<ModelCase> cases = {
      {std::nullopt, {}, std::nullopt},
      {"   ", {{"KAVRIK_MODEL", "k"}}, std::nullopt},
      {std::nullopt, {{"KAVRIK_MODEL", " \t"}}, std::nullopt},
      {std::nullopt, {{"KAVRIK_MODEL", "k"}, {"DOVRIN_MODEL", "d"}}, "k"},
      {std::nullopt, {{"DOVRIN_MODEL", "d"}}, "d"},
      {std::nullopt, {{"KAVRIK_MODEL", "bad\xFF"}, {"DOVRIN_MODEL", "d"}}, "d"},
      {"o", {{"KAVRIK_MODEL", "k"}, {"DOVRIN_MODEL", "d"}}, "o"},
      {" o ", {}, " o "},
      {"Big", {}, "big:70b"},
      {"big", {}, "big"},
      {" Big", {}, " Big"},
      {std::nullopt, {{"KAVRIK_MODEL", "Big"}}, "big:70b"},
  };
  for (const ModelCase& entry : cases) {
    AcpCommand command;
    command.model = entry.option;
    const auto model = acp_model(command, fixed_env(entry.env), config);
    if (!entry.model) {
      ASSERT_FALSE(model.has_value()) << entry.option.value_or("-");
      EXPECT_EQ(model.error().message, "kavrik acp needs --model <tag> (or KAVRIK_MODEL)");
      continue;
    }
    ASSERT_TRUE(model.has_value()) << entry.option.value_or("-");
    EXPECT_EQ(*model, *entry.model);
  }
}

TEST(AcpPolicyTest, HostToolsFollowTheSwitchElseThePolicy) {
  struct Case {
    std::string policy;
    std::optional<std::string> host_tools;
    std::string line;
  };
  // Without the switch, coding means off and general means on; the last two cases show an explicit
  // switch overriding each of these.
  const std::vector<Case> cases = {
      {"coding", std::nullopt, "[kavrik acp] policy coding, host tools off"},
      {"general", std::nullopt, "[kavrik acp] policy general, host tools on"},
      {"general", "off", "[kavrik acp] policy general, host tools off"},
      {"coding", "on", "[kavrik acp] policy coding, host tools on"},
  };
  for (const Case& entry : cases) {
    AcpCommand command;
    command.policy = entry.policy;
    command.host_tools = entry.host_tools;
    EXPECT_EQ(acp_policy_line(entry.policy, acp_host_tools(command)), entry.line);
  }
}

// `kavrik acp` as a client starts it.
class AcpProcessTest : public ::testing::Test {
 protected:
  KavrikProcess::Env env() const {
    // Nothing listens on port 9 of the loopback: the engine probe fails at once.
    return {{"HOME", (root_.path() / "home").string()},
            {"KAVRIK_HOME", (root_.path() / "kavrik").string()},
            {"OLLAMA_HOST", "http://127.0.0.1:9"}};
  }
  // The engine flag belongs to the whole program and stands before the acp word; extra words are
  // added after the model.
  std::vector<std::string> args(std::vector<std::string> more = {}) const {
    std::vector<std::string> words = {"--no-start-engine", "acp", "--model", "m"};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }

  // Every line of standard output is a JSON-RPC message.
  static void expect_protocol_only(const std::string& out) {
    // An ASSERT here leaves this helper but not the calling test. Empty output passes, so a test
    // that needs a reply has to look for it separately.
    std::size_t start = 0;
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      ASSERT_NE(end, std::string::npos) << "unterminated output: " << out.substr(start);
      const std::optional<Json> line = base::tryParseJson(out.substr(start, end - start));
      ASSERT_TRUE(line && line->is_object()) << out.substr(start, end - start);
      EXPECT_EQ((*line)["jsonrpc"], "2.0");
      start = end + 1;
    }
  }

  TempFolder root_;
};

// The newline is part of the message: the protocol is read line by line.
constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"
    "\n";

TEST_F(AcpProcessTest, WithoutAModelTheCommandFailsAndWritesNothingToStandardOutput) {
  // A valid request waits on standard input in both cases, so the empty output shows that the
  // command failed before answering it.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"acp"}, std::vector<std::string>{"acp", "--model", "   "}}) {
    const auto outcome = kavrik::testing::run_kavrik(words, env(), kInitialize);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: kavrik acp needs --model <tag> (or KAVRIK_MODEL)\n");
  }
}

TEST_F(AcpProcessTest, ARejectedBackendChoiceFailsBeforeServing) {
  // The address is given without a backend, which is refused with exit status 1 before the waiting
  // request gets a reply.
  const auto outcome = kavrik::testing::run_kavrik(
      {"--base-url", "http://127.0.0.1:9/v1", "acp", "--model", "m"}, env(), kInitialize);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "Error: kavrik acp: --base-url needs --backend lmstudio or openai (Ollama's address "
            "is OLLAMA_HOST)\n");
}

TEST_F(AcpProcessTest, ServesUntilStandardInputEndsWithProtocolLinesOnly) {
  // Three lines are sent: a valid request, one that is not JSON, and another valid request. The
  // bad line is answered with -32700, the JSON-RPC parse error, under a null id, and the last line
  // still gets its session. The end of input then ends the process with status 0.
  const auto outcome = kavrik::testing::run_kavrik(
      args({"--policy", "general"}), env(),
      std::string(kInitialize) + "garbage\n" +
          R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/tmp","mcpServers":[]}})"
          "\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  expect_protocol_only(outcome.out);
  // Compared as raw text, so the order of the keys in the reply is fixed as well.
  EXPECT_TRUE(outcome.out.starts_with(
      R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":1,"agentCapabilities":{"loadSession":true,)"))
      << outcome.out;
  EXPECT_NE(outcome.out.find(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700)"),
            std::string::npos);
  EXPECT_NE(outcome.out.find(R"({"jsonrpc":"2.0","id":1,"result":{"sessionId":"acp_)"),
            std::string::npos);
  // An exact match: the unreachable engine is only reported, and serving goes on.
  EXPECT_EQ(outcome.err,
            "[kavrik acp] engine http://127.0.0.1:9 not answering; not starting it "
            "(--no-start-engine)\n[kavrik acp] policy general, host tools on\n");
}

TEST_F(AcpProcessTest, ALocalEngineNeedsNoOllamaCheck) {
  const auto outcome = kavrik::testing::run_kavrik(
      {"--backend", "lmstudio", "--base-url", "http://127.0.0.1:9/v1", "acp", "--model", "m"},
      env(), kInitialize);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // OLLAMA_HOST still points at the dead port, yet no engine line appears: with this backend only
  // the policy is announced.
  EXPECT_EQ(outcome.err, "[kavrik acp] policy coding, host tools off\n");
  expect_protocol_only(outcome.out);
}

TEST_F(AcpProcessTest, AStopSignalEndsTheProcessWith128PlusItsNumber) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    KavrikProcess process(args(), env());
    process.write_stdin(kInitialize);
    // Waiting for the reply to initialize makes sure the process is up and serving; a signal sent
    // earlier could hit it while still starting.
    ASSERT_TRUE(process.read_stdout_until("\"agentInfo\""));
    process.signal(signal_number);
    const auto outcome = process.finish();
    // SIGTERM gives 143, SIGHUP 129 and SIGINT 130. These are ordinary exit codes set by the
    // program, not a death by signal.
    EXPECT_EQ(outcome.status, 128 + signal_number) << signal_number;
    expect_protocol_only(outcome.out);
  }
}

}  // namespace
}  // namespace kavrik::cli
