/*
 * Exercises the `decide` path at three depths: run_decide_lines on string streams with a scripted
 * Decider, run_decide_command with an address, file, model and time limit, and the built program
 * with its own environment. A non-blank JSON input line becomes one JSON output line with the
 * text, the progress flag and the heuristic's verdict, plus a "model" member when a decider is
 * asked. The helpers follow that path: decide_lines feeds the input in, and model_members takes
 * the "model" members back out. A failed query stays inside its output line, while input that
 * cannot be opened, read or parsed ends the run with an error.
 */
#include "kavrik_cli/decide_command.h"

#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"

namespace kavrik::cli {
namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using kavrik::testing::ProcessOutcome;
using kavrik::testing::run_kavrik;

// Answers every query from a script; fails once the script is used up.
class ScriptedIntentDecider final : public Decider {
 public:
  std::string name() const override { return "scripted"; }
  tl::expected<DeciderAnswers, std::string> decide(std::string_view state,
                                                   const DeciderQuestions&) const override {
    // Recorded before the script is checked, so a query that fails is counted too: four answers
    // and five input lines leave five states.
    states.emplace_back(state);
    if (answers.empty()) return tl::unexpected<std::string>("connection refused");
    // A copy, because the erase below destroys the element that front() refers to.
    auto next = answers.front();
    answers.erase(answers.begin());
    return next;
  }
  // Both lists are mutable because decide() is const in the interface, yet a call has to use up an
  // answer and record its state.
  mutable std::vector<DeciderAnswers> answers;
  mutable std::vector<std::string> states;
};

// Without a decider the output holds the heuristic's verdict and no "model" member. A failed run
// is reported with its input, and whatever was written before the failure is still returned.
std::string decide_lines(std::string_view input, const Decider* decider = nullptr) {
  std::istringstream in{std::string(input)};
  std::ostringstream out;
  const auto result = run_decide_lines(in, out, decider);
  EXPECT_TRUE(result.has_value()) << input;
  return out.str();
}

// The output line of a message the heuristic finds nothing in.
const std::string kNoUserMessage =
    "{\"text\":\"\",\"has_progress\":false,\"heuristic\":{\"intent\":\"task\","
    "\"confidence\":0.5,\"rule\":\"default: no user message\"}}\n";

// The comparison is byte for byte, so it also fixes the member order and number forms such as 1.0.
// Valid JSON that is not an object counts as an empty message without progress, and blank lines
// give no output at all.
TEST(DecideCommandTest, HeuristicEdgeCases) {
  struct Case {
    std::string name;
    std::string input;
    std::string output;
  };
  // `has_progress` counts when it is a JSON boolean: the text "true" is written back as false, and
  // "ok" then falls under the rule for short messages without progress. The last input line needs
  // no line feed, and a carriage return or spaces around the JSON do no harm.
  const Case cases[] = {
      {"empty input", "", ""},
      {"blank lines only", "\n  \n\r\n\t\n", ""},
      {"a JSON string", "\"just a string\"\n", kNoUserMessage},
      {"an object without text", "{\"has_progress\":true,\"other\":1}\n",
       "{\"text\":\"\",\"has_progress\":true,\"heuristic\":{\"intent\":\"task\","
       "\"confidence\":0.5,\"rule\":\"default: no user message\"}}\n"},
      {"a number and an array", "42\n[1,2]\n", kNoUserMessage + kNoUserMessage},
      {"has_progress as text", "{\"text\":\"ok\",\"has_progress\":\"true\"}\n",
       "{\"text\":\"ok\",\"has_progress\":false,\"heuristic\":{\"intent\":\"question\","
       "\"confidence\":0.5,\"rule\":\"default: short message, no progress\"}}\n"},
      {"Windows line ends and no final line feed",
       "{\"text\":\"hi\",\"has_progress\":false}\r\n  {\"text\":\"fix it\"}  \r",
       "{\"text\":\"hi\",\"has_progress\":false,\"heuristic\":{\"intent\":\"question\","
       "\"confidence\":1.0,\"rule\":\"greeting `hi`\"}}\n"
       "{\"text\":\"fix it\",\"has_progress\":false,\"heuristic\":{\"intent\":\"task\","
       "\"confidence\":1.0,\"rule\":\"task hint `fix`\"}}\n"},
      {"text as read, untrimmed", "{\"text\":\"  Thanks!  \",\"has_progress\":true}\n",
       "{\"text\":\"  Thanks!  \",\"has_progress\":true,\"heuristic\":{\"intent\":\"question\","
       "\"confidence\":1.0,\"rule\":\"greeting `thanks`\"}}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_lines(c.input), c.output) << c.name;
}

// Lines are handled one by one, so the output for the first line is already written when the
// second fails, and the third is not reached.
TEST(DecideCommandTest, ABrokenLineStopsAfterTheEarlierOutput) {
  std::istringstream in("{\"text\":\"hi\"}\n{broken\n{\"text\":\"never\"}\n");
  std::ostringstream out;
  const auto result = run_decide_lines(in, out, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "case JSON");
  ASSERT_EQ(result.error().causes.size(), 1u);
  EXPECT_TRUE(result.error().causes[0].starts_with("invalid JSON at byte 2 (line 1, column 2)"))
      << result.error().causes[0];
  const std::string written = out.str();
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
  EXPECT_TRUE(written.starts_with("{\"text\":\"hi\"")) << written;
}

// Gives one entry per output line, in order, so index i belongs to the i-th non-blank input line.
// It suits runs with a decider, since at() asks for a member that heuristic output lacks.
std::vector<base::Json> model_members(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  std::vector<base::Json> models;
  while (std::getline(lines, line)) models.push_back(base::parseJson(line).at("model"));
  return models;
}

// Five input lines meet four scripted answers: a full choice, an answer of another kind, an answer
// to another question, and a choice with odd numbers. The fifth line finds the script used up and
// gets the decider's error.
TEST(DecideCommandTest, ModelForms) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  ScriptedIntentDecider decider;
  decider.answers.push_back(
      {{"intent", SystemOneChoice{"task", {{"task", 0.75}, {"question", 0.25}}, 0.5}}});
  decider.answers.push_back({{"intent", SystemOneNoul{2}}});
  decider.answers.push_back({{"other", SystemOneNoul{1}}});
  decider.answers.push_back(
      {{"intent", SystemOneChoice{"follow_up", {{"task", kNan}, {"question", 1}}, kInfinity}}});
  const std::string output = decide_lines(
      "{\"text\":\" fix it \",\"has_progress\":true}\n{\"text\":\"a\"}\n{\"text\":\"b\"}\n"
      "{\"text\":\"c\"}\n{\"text\":\"d\"}\n",
      &decider);
  ASSERT_EQ(decider.states.size(), 5u);
  // The state carries the trimmed message, "fix it" for " fix it ", although the output line keeps
  // the text as read. `has_progress` picks the closing sentence; the second line leaves it out and
  // gets the one for no progress.
  EXPECT_EQ(decider.states[0],
            "Latest user message to a coding/office agent:\n\"\"\"\nfix it\n\"\"\"\n\nSession so "
            "far: the agent has already made tool calls in this session (files written or "
            "commands run).");
  EXPECT_EQ(decider.states[1],
            "Latest user message to a coding/office agent:\n\"\"\"\na\n\"\"\"\n\nSession so "
            "far: no tool calls have been made yet.");
  const std::vector<base::Json> models = model_members(output);
  ASSERT_EQ(models.size(), 5u);
  // The answer form, members in order; "ms" is whatever the query took.
  base::Json answer = models[0];
  ASSERT_TRUE(answer.contains("ms") && answer.at("ms").is_number_integer());
  // Overwritten rather than erased, so that the dump still shows "ms" as the last member.
  answer["ms"] = 0;
  EXPECT_EQ(answer.dump(),
            "{\"intent\":\"task\",\"p\":0.75,\"probabilities\":{\"question\":0.25,\"task\":0.75},"
            "\"confidence\":0.5,\"ms\":0}");
  // An answer that arrives but does not fit gives an error without "ms", unlike the failed query
  // at the end, which has both.
  EXPECT_EQ(models[1].dump(), "{\"error\":\"unexpected answer Noul { noul: 2 }\"}");
  EXPECT_EQ(models[2].dump(), "{\"error\":\"unexpected answer None\"}");
  // A choice without a probability has p 0; numbers that are not finite are null.
  base::Json odd = models[3];
  odd.erase("ms");
  // "follow_up" is not among the probabilities, so p is 0.0. NaN and infinity have no JSON form
  // and come out as null.
  EXPECT_EQ(odd.dump(),
            "{\"intent\":\"follow_up\",\"p\":0.0,\"probabilities\":{\"question\":1.0,\"task\":"
            "null},\"confidence\":null}");
  ASSERT_EQ(models[4].size(), 2u);
  EXPECT_EQ(models[4].at("error"), "connection refused");
  EXPECT_TRUE(models[4].at("ms").is_number_integer());
  EXPECT_EQ(models[4].begin().key(), "error");
}

// The path takes the place of the `in` stream as the source. No model is named, so the address is
// not used.
TEST(DecideCommandTest, AFileThatCannotBeOpened) {
  std::istringstream in;
  std::ostringstream out;
  const auto result = run_decide_command("http://127.0.0.1:9", "/nonexistent/cases.jsonl",
                                         std::nullopt, 0, in, out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "opening /nonexistent/cases.jsonl");
  EXPECT_EQ(result.error().causes, std::vector<std::string>{"No such file or directory"});
  EXPECT_EQ(out.str(), "");
}

// A folder can be opened like a file here and fails at the first read, so the message is the one
// for reading and does not name the path.
TEST(DecideCommandTest, AFolderFailsWhenItIsRead) {
  base::testing::TempDir temp("kavrik-decide");
  std::istringstream in;
  std::ostringstream out;
  const auto result =
      run_decide_command("http://127.0.0.1:9", temp.path().string(), std::nullopt, 0, in, out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "reading the input");
  EXPECT_EQ(result.error().causes, std::vector<std::string>{"Is a directory"});
}

TEST(DecideCommandTest, AnErrorTextThatIsNotUtf8IsWrittenRepaired) {
  // The decider's error may quote a server's body byte for byte.
  class BrokenTextDecider final : public Decider {
   public:
    std::string name() const override { return "broken"; }
    tl::expected<DeciderAnswers, std::string> decide(std::string_view,
                                                     const DeciderQuestions&) const override {
      return tl::unexpected<std::string>("status 500: \xff\xfe body");
    }
  } decider;
  const std::vector<base::Json> models =
      model_members(decide_lines("{\"text\":\"a\"}\n{\"text\":\"b\"}\n", &decider));
  ASSERT_EQ(models.size(), 2u);
  // Each of the two invalid bytes becomes its own U+FFFD, and the text around them is kept.
  EXPECT_EQ(models[1].at("error"), "status 500: \uFFFD\uFFFD body");
}

TEST(DecideCommandTest, WithoutAModelNoRequestIsMade) {
  FakeModelServer server;
  std::istringstream in("{\"text\":\"hello\"}\n");
  std::ostringstream out;
  // With no path the cases come from `in`. The address is live, so a request made by mistake would
  // show up in the server's list.
  ASSERT_TRUE(run_decide_command(server.base_url(), std::nullopt, std::nullopt, 5000, in, out));
  EXPECT_EQ(out.str().find("\"model\""), std::string::npos) << out.str();
  EXPECT_TRUE(server.requests().empty());
}

// A refused connection belongs to its line: the command still succeeds, and the second line is
// asked about as well.
TEST(DecideCommandTest, AStoppedModelServerGivesAnErrorOnEveryLine) {
  std::istringstream in("{\"text\":\"hello\"}\n{\"text\":\"fix the build\"}\n");
  std::ostringstream out;
  ASSERT_TRUE(run_decide_command(kavrik::testing::unused_loopback_url(), std::nullopt,
                                 std::string("d1:latest"), 5000, in, out));
  const std::vector<base::Json> models = model_members(out.str());
  ASSERT_EQ(models.size(), 2u);
  for (const base::Json& model : models) {
    ASSERT_EQ(model.size(), 2u) << model.dump();
    EXPECT_TRUE(model.at("error").is_string()) << model.dump();
    EXPECT_TRUE(model.at("ms").is_number_integer()) << model.dump();
  }
}

TEST(DecideCommandTest, AZeroTimeOutIsOneMillisecond) {
  // The server never answers: only the time limit can end the query.
  FakeModelServer server;
  FakeReply stalled = FakeReply::json("{}");
  stalled.stall_before_head = true;
  server.on("POST", "/v1/systemone", stalled);
  std::istringstream in("{\"text\":\"hello\"}\n");
  std::ostringstream out;
  // If 0 meant no limit, this call would not return.
  ASSERT_TRUE(run_decide_command(server.base_url(), std::nullopt, std::string("d1"), 0, in, out));
  const std::vector<base::Json> models = model_members(out.str());
  ASSERT_EQ(models.size(), 1u);
  EXPECT_TRUE(models[0].contains("error")) << models[0].dump();
  // Comes after the command has returned, so it cannot be what ended the query.
  server.release();
}

// The program reads the configured Ollama address for the decision model
// and ignores the configuration's decider section and --backend.
TEST(DecideProgramTest, TheDeciderSectionAndBackendAreIgnored) {
  base::testing::TempDir temp("kavrik-decide");
  FakeModelServer server;
  server.on("POST", "/v1/systemone",
            FakeReply::json(R"({"model":"d2","answers":{"intent":{"type":"choice",)"
                            R"("choice":"question","probabilities":{"question":0.9,"task":0.1},)"
                            R"("confidence":0.8}}})"));
  // The section names another model and a very short limit. If it were followed, the first run
  // would send a request and the second would ask for the wrong model.
  temp.write("home/config.json",
             R"({"decider":{"mode":"on","model":"configured:latest","timeout_ms":1}})");
  const std::map<std::string, std::string> env = {{"KAVRIK_HOME", (temp / "home").string()},
                                                  {"HOME", temp.path().string()},
                                                  {"OLLAMA_HOST", server.base_url()}};
  const ProcessOutcome plain =
      run_kavrik({"--backend", "lmstudio", "decide"}, env, "{\"text\":\"hi\"}\n");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "{\"text\":\"hi\",\"has_progress\":false,\"heuristic\":{\"intent\":\"question\","
            "\"confidence\":1.0,\"rule\":\"greeting `hi`\"}}\n");
  // The address is configured, but without --model the program sends nothing to it.
  EXPECT_TRUE(server.requests().empty());

  const ProcessOutcome asked =
      run_kavrik({"--backend", "lmstudio", "decide", "--model", "d2"}, env, "{\"text\":\"hi\"}\n");
  EXPECT_EQ(asked.status, 0) << asked.err;
  const base::Json line = base::parseJson(asked.out);
  EXPECT_EQ(line.at("model").at("intent"), "question") << asked.out;
  // The list covers both runs, so the single request is the second run's, and its body names the
  // model from the command line.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(base::parseJson(server.requests()[0].body).at("model"), "d2");
}

TEST(DecideProgramTest, ACaseThatIsNotJsonFailsAfterTheEarlierLines) {
  base::testing::TempDir temp("kavrik-decide");
  const std::map<std::string, std::string> env = {{"KAVRIK_HOME", (temp / "home").string()},
                                                  {"HOME", temp.path().string()}};
  const ProcessOutcome outcome = run_kavrik({"decide"}, env, "{\"text\":\"hi\"}\nnot json\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1) << outcome.out;
  // The error chain goes to stderr, so stdout still holds nothing but complete JSON lines.
  EXPECT_TRUE(outcome.err.starts_with("Error: case JSON\n\nCaused by:\n    0: invalid JSON at "))
      << outcome.err;
}

}  // namespace
}  // namespace kavrik::cli
