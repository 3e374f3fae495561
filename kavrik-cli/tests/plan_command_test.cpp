/*
 * Checks the printed capacity plan, first with fixed probe results and then through the built
 * program. The in-process tests feed a JSON "parallel" section, a map of variables and two canned
 * probes to the printer and compare the complete text. The program test replaces the model server
 * with a fake one but uses the machine's real memory, so it compares just the parts that do not
 * depend on it.
 */
#include "kavrik_cli/plan_command.h"

#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <sstream>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"

namespace kavrik::cli {
namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using kavrik::testing::ProcessOutcome;
using kavrik::testing::run_kavrik;

// Two to the power of 30: sizes are printed in binary gigabytes, so 16 * kGb appears as "16.0GB".
constexpr double kGb = 1073741824.0;

// An empty optional stands for a probe that failed, while an empty vector means the server
// answered and has no model loaded. The lambdas capture by copy, so they stay valid after the
// parameters are gone.
CapacityProbes fixed_probes(std::optional<MemoryFigures> memory,
                            std::optional<std::vector<RunningModel>> running) {
  return CapacityProbes{[memory] { return memory; }, [running] { return running; }};
}

// Replaces the "parallel" section as a whole, so a key left out of the text falls back to its
// default, such as the hard_cap=2 seen in several outputs.
std::string plan_output(const std::string& config_text, const CapacityProbes& probes,
                        const std::map<std::string, std::string>& variables = {}) {
  Config config = Config::defaults();
  config.parallel = base::parseJson(config_text);
  std::ostringstream out;
  print_capacity_plan(config, variables, probes, out);
  return out.str();
}

// Without a memory figure the plan ends at 0, although the other probe answers.
TEST(PrintCapacityPlanTest, AFailingMemoryProbe) {
  EXPECT_EQ(plan_output("{}", fixed_probes(std::nullopt, std::vector<RunningModel>{})),
            "[parallel] capacity plan\n"
            "  - memory_probe_failed(could not determine physical memory; treated as no "
            "dispatch)\n"
            "  => max_parallel = 0\n"
            "  (enabled=false, child_model=\"\", hard_cap=2)\n");
}

TEST(PrintCapacityPlanTest, PlansAndTheirLines) {
  // The second figure is the one printed as available. The budget follows as 16.0 * 0.70 - 1.5 =
  // 9.7.
  const MemoryFigures memory{32 * kGb, 16 * kGb};
  struct Case {
    std::string name;
    std::string config;
    std::map<std::string, std::string> variables;
    std::optional<std::vector<RunningModel>> running;
    std::string output;
  };
  // The child count is the budget divided by per_child, rounded down: 9.7 / 6.9 gives 1, and 9.7 /
  // 2.7 gives 3, which a hard cap of 1 then lowers with a line of its own. A result equal to the
  // cap, as in the last case, adds no such line. per_child exceeds the sum of the parts printed
  // below it, 6.9 against 3.7 + 1.2 + 0.8 + 0.2 = 5.9. enabled=false does not force the result to
  // 0; it is just reported.
  const Case cases[] = {
      {"a child that fits",
       R"({"enabled":true,"child_model":"qwen3:4b","hard_cap":3})",
       {},
       std::vector<RunningModel>{},
       "[parallel] capacity plan\n"
       "  - available=16.0GB cap=0.70 reserve=1.5GB budget=9.7GB\n"
       "  - per_child=6.9GB -> floor(9.7/6.9)=1\n"
       "  - child_ctx=8192 weights=3.7GB kv=1.2GB runtime=0.8GB proc=0.2GB\n"
       "  => max_parallel = 1\n"
       "  (enabled=true, child_model=\"qwen3:4b\", hard_cap=3)\n"},
      {"the variables over the configuration",
       R"({"child_model":"qwen3:8b","hard_cap":3})",
       {{"AGENT_PARALLEL_MODEL", "tiny:1b"}, {"AGENT_PARALLEL_MAX", "1"}},
       std::vector<RunningModel>{},
       "[parallel] capacity plan\n"
       "  - available=16.0GB cap=0.70 reserve=1.5GB budget=9.7GB\n"
       "  - per_child=2.7GB -> floor(9.7/2.7)=3\n"
       "  - clamped_to_hard_cap=1\n"
       "  - child_ctx=8192 weights=0.9GB kv=0.5GB runtime=0.8GB proc=0.2GB\n"
       "  => max_parallel = 1\n"
       "  (enabled=false, child_model=\"tiny:1b\", hard_cap=1)\n"},
      {"a rejected child model",
       R"({"child_model":"llama:70b"})",
       {},
       std::vector<RunningModel>{},
       "[parallel] capacity plan\n"
       "  - available=16.0GB cap=0.70 reserve=1.5GB budget=9.7GB\n"
       "  - child_model_rejected(child_model_too_large, params_b=70)\n"
       "  => max_parallel = 0\n"
       "  (enabled=false, child_model=\"llama:70b\", hard_cap=2)\n"},
      {"no model server",
       R"({"child_model":"say \"hi\"\\now"})",
       {},
       std::nullopt,
       "[parallel] capacity plan\n"
       "  - available=16.0GB cap=0.70 reserve=1.5GB budget=9.7GB\n"
       "  - ollama_ps_unreachable(capacity cannot be confirmed; no dispatch)\n"
       "  => max_parallel = 0\n"
       "  (enabled=false, child_model=\"say \\\"hi\\\"\\\\now\", hard_cap=2)\n"},
      // Without a child model the probe is asked about a placeholder name:
      // a model loaded under that name is taken at its loaded size.
      {"no child model configured",
       "{}",
       {},
       std::vector<RunningModel>{{std::string(kChildModelNotConfigured), 2 * kGb, 0}},
       "[parallel] capacity plan\n"
       "  - available=16.0GB cap=0.70 reserve=1.5GB budget=9.7GB\n"
       "  - per_child=4.0GB -> floor(9.7/4.0)=2\n"
       "  - child_ctx=8192 weights=2.0GB kv=0.5GB runtime=0.8GB proc=0.2GB\n"
       "  => max_parallel = 2\n"
       "  (enabled=false, child_model=\"\", hard_cap=2)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_output(c.config, fixed_probes(memory, c.running), c.variables), c.output)
        << c.name;
  }
}

TEST(PlanProgramTest, AModelServerWithoutRunningModelsGivesNoDispatch) {
  base::testing::TempDir temp("kavrik-plan");
  FakeModelServer server;
  // A 404 counts as an unreachable server, not as an empty list of models, so the plan allows no
  // dispatch.
  server.on("GET", "/api/ps", FakeReply::json(R"({"error":"not found"})", 404));
  const ProcessOutcome outcome = run_kavrik({"plan"}, {{"KAVRIK_HOME", (temp / "home").string()},
                                                       {"HOME", temp.path().string()},
                                                       {"OLLAMA_HOST", server.base_url()},
                                                       {"AGENT_PARALLEL_MAX", "5"}});
  // A plan of 0 is still a successful run: the status is 0 and standard error stays empty.
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // The memory figures vary with the machine, so the text is checked from both ends and the
  // numbers between are left open.
  EXPECT_TRUE(outcome.out.starts_with("[parallel] capacity plan\n  - available=")) << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with(
      "GB\n  - ollama_ps_unreachable(capacity cannot be confirmed; no dispatch)\n"
      "  => max_parallel = 0\n"
      "  (enabled=false, child_model=\"\", hard_cap=5)\n"))
      << outcome.out;
  // Exactly one request is expected, so a retry or a query to another endpoint would fail here.
  // The check is fatal because the next line indexes the list.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/api/ps");
}

}  // namespace
}  // namespace kavrik::cli
