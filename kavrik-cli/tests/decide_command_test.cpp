#include "kavrik_cli/decide_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace kavrik::cli {
namespace {

// Answers every query from a script; fails once the script is used up.
class ScriptedIntentDecider final : public Decider {
 public:
  std::string name() const override { return "scripted"; }
  tl::expected<DeciderAnswers, std::string> decide(std::string_view state,
                                                   const DeciderQuestions&) const override {
    states.emplace_back(state);
    if (answers.empty()) return tl::unexpected<std::string>("connection refused");
    auto next = answers.front();
    answers.erase(answers.begin());
    return next;
  }
  mutable std::vector<DeciderAnswers> answers;
  mutable std::vector<std::string> states;
};

std::string decide_lines(std::string_view input, const Decider* decider = nullptr) {
  std::istringstream in{std::string(input)};
  std::ostringstream out;
  const auto result = run_decide_lines(in, out, decider);
  EXPECT_TRUE(result.has_value());
  return out.str();
}

TEST(DecideCommandTest, HeuristicOnly) {
  EXPECT_EQ(decide_lines(""), "");
  EXPECT_EQ(decide_lines("\n  \n\r\n"), "");
  EXPECT_EQ(decide_lines("{\"text\":\"hi\",\"has_progress\":false}\r\n\"just a string\"\n"
                         "{\"text\":\"ok\",\"has_progress\":\"true\"}"),
            "{\"text\":\"hi\",\"has_progress\":false,\"heuristic\":{\"intent\":\"question\","
            "\"confidence\":1.0,\"rule\":\"greeting `hi`\"}}\n"
            "{\"text\":\"\",\"has_progress\":false,\"heuristic\":{\"intent\":\"task\","
            "\"confidence\":0.5,\"rule\":\"default: no user message\"}}\n"
            "{\"text\":\"ok\",\"has_progress\":false,\"heuristic\":{\"intent\":\"question\","
            "\"confidence\":0.5,\"rule\":\"default: short message, no progress\"}}\n");
}

TEST(DecideCommandTest, ABrokenLineStopsAfterTheEarlierOutput) {
  std::istringstream in("{\"text\":\"hi\"}\n{broken\n{\"text\":\"never\"}\n");
  std::ostringstream out;
  const auto result = run_decide_lines(in, out, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "case JSON");
  EXPECT_EQ(result.error().causes.size(), 1u);
  const std::string written = out.str();
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
}

TEST(DecideCommandTest, ModelForms) {
  ScriptedIntentDecider decider;
  decider.answers.push_back(
      {{"intent", SystemOneChoice{"task", {{"task", 0.75}, {"question", 0.25}}, 0.5}}});
  decider.answers.push_back({{"intent", SystemOneNoul{2}}});
  const std::string output = decide_lines(
      "{\"text\":\" fix it \",\"has_progress\":true}\n{\"text\":\"a\"}\n{\"text\":\"b\"}\n",
      &decider);
  ASSERT_EQ(decider.states.size(), 3u);
  EXPECT_EQ(decider.states[0],
            "Latest user message to a coding/office agent:\n\"\"\"\nfix it\n\"\"\"\n\nSession so "
            "far: the agent has already made tool calls in this session (files written or "
            "commands run).");
  std::istringstream lines(output);
  std::string line;
  std::vector<base::Json> models;
  while (std::getline(lines, line)) models.push_back(base::parseJson(line).at("model"));
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0].at("intent"), "task");
  EXPECT_EQ(models[0].at("p"), 0.75);
  EXPECT_EQ(models[0].at("probabilities").dump(), "{\"question\":0.25,\"task\":0.75}");
  EXPECT_EQ(models[0].at("confidence"), 0.5);
  EXPECT_TRUE(models[0].contains("ms"));
  EXPECT_EQ(models[1].dump(), "{\"error\":\"unexpected answer Noul { noul: 2 }\"}");
  EXPECT_EQ(models[2].at("error"), "connection refused");
  EXPECT_TRUE(models[2].contains("ms"));
}

TEST(DecideCommandTest, AFileThatCannotBeOpened) {
  std::istringstream in;
  std::ostringstream out;
  const auto result = run_decide_command("http://127.0.0.1:9", "/nonexistent/cases.jsonl",
                                         std::nullopt, 0, in, out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "opening /nonexistent/cases.jsonl");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kavrik::cli
