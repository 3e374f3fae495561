/*
 * Tests the program's entry point from outside and inside. The ProgramRun tests start the built
 * program through a shell, with its streams sent to files in a temporary home, and check status
 * and text. The ProgramTest cases call the option, environment and log filter functions in the
 * test's own process, with streams and environment passed in.
 */
#include "kavrik_cli/program.h"

#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace kavrik::cli {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A missing or empty file gives an empty string, so a stream that received nothing compares equal
// to "".
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A single quote cannot be escaped within single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// Runs the built program with HOME in a fresh folder and the given
// environment assignments, and collects its streams.
class ProgramRun : public ::testing::Test {
 protected:
  // The -u options drop variables inherited from the developer's shell that could lead the program
  // to another home. Arguments are quoted, but env is inserted as it stands so that it can hold
  // several assignments; its values must bring their own shell quoting.
  Outcome run(const std::vector<std::string>& args, const std::string& env = "") {
    std::string command =
        "env -u KAVRIK_HOME -u DOVRIN_HOME -u PELLIMAR_HOME -u OSTRAVEL_HOME "
        "-u KAVRIK_USER_HOME HOME=" +
        shell_quoted(home_.path().string()) + " " + env + " " + KAVRIK_PROGRAM;
    for (const std::string& arg : args) command += " " + shell_quoted(arg);
    command += " >" + shell_quoted((home_ / "out").string()) + " 2>" +
               shell_quoted((home_ / "err").string());
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not an exit code, so it has to be decoded: on Linux an
    // exit code of 2 arrives as 512.
    return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_all(home_ / "out"),
                   read_all(home_ / "err")};
  }
  // The path has to match the folder the program uses under HOME when the variables dropped in
  // run() are unset, or the malformed config would go unnoticed.
  void write_config(std::string_view text) { home_.write(".quillet/config.json", text); }

  base::testing::TempDir home_{"kavrik-cli"};
};

TEST_F(ProgramRun, VersionAndHelpAnswerBeforeTheConfigIsRead) {
  // The broken config is the point of the test: --version and --help would fail if they loaded it.
  write_config("{ not json");
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kavrik 0.5.2\n");
  EXPECT_EQ(version.err, "");
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage"), std::string::npos) << help.out;
  const Outcome bare = run({});
  // No arguments is a usage error, so the usage text goes to standard error, whereas --help prints
  // it on standard output.
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("Usage"), std::string::npos);
}

TEST_F(ProgramRun, UsageErrorsExitWithTwo) {
  const Outcome missing = run({"run", "qwen3:8b", "task.md"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("WORKDIR"), std::string::npos) << missing.err;
  // 65536 is one above the largest port number, 65535.
  EXPECT_EQ(run({"serve", "65536"}).status, 2);
}

TEST_F(ProgramRun, AMalformedConfigStopsEverySubcommand) {
  write_config("{ not json");
  const Outcome tools = run({"tools"});
  EXPECT_EQ(tools.status, 1);
  EXPECT_TRUE(tools.err.starts_with("Error: loading config.json\n")) << tools.err;
  // The first and last positions differ only if the name occurs at least twice: once in the
  // heading line and again in the detail after it.
  EXPECT_NE(tools.err.find("config.json"), tools.err.rfind("config.json")) << tools.err;
  EXPECT_EQ(tools.out, "");
}

TEST_F(ProgramRun, AcpWithoutAModelSaysSoInOneLine) {
  // Both variables are set to nothing, which hides inherited values and also shows that an empty
  // model counts as none.
  const Outcome acp = run({"--backend", "lmstudio", "acp"}, "KAVRIK_MODEL= DOVRIN_MODEL=");
  EXPECT_EQ(acp.status, 1);
  EXPECT_EQ(acp.err, "Error: kavrik acp needs --model <tag> (or KAVRIK_MODEL)\n");
  EXPECT_EQ(acp.out, "");
}

TEST_F(ProgramRun, DecideReadsStandardInputWithoutAModel) {
  // One JSON object per line. The case gives no "has_progress", and the answer reports it as
  // false; with a timeout of 0 the answer holds the heuristic's verdict alone.
  home_.write("cases.jsonl", "{\"text\":\"Can you please fix the failing test?\"}\n");
  const Outcome outcome =
      run({"decide", "--file", (home_ / "cases.jsonl").string(), "--timeout-ms", "0"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "{\"text\":\"Can you please fix the failing test?\",\"has_progress\":false,"
            "\"heuristic\":{\"intent\":\"task\",\"confidence\":1.0,\"rule\":\"task hint "
            "`fix`\"}}\n");
  const Outcome broken = run({"decide", "--file", (home_ / "missing.jsonl").string()});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("Error: opening ")) << broken.err;
}

TEST_F(ProgramRun, LogFilterGarbageIsIgnored) {
  // An unusable filter must neither stop the program nor leave a warning on standard error.
  const Outcome outcome = run({"tools"}, "KAVRIK_LOG='%%% nonsense' NO_COLOR=1");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(outcome.out.starts_with("[")) << outcome.out;
}

TEST(ProgramTest, GlobalOptionsLandInTheConfiguration) {
  Cli cli;
  cli.backend = "lmstudio";
  cli.base_url = "http://127.0.0.1:1234/v1";
  cli.no_start_engine = true;
  const Config config = apply_global_options(Config::defaults(), cli);
  EXPECT_EQ(config.backend_override, Backend::LmStudio);
  EXPECT_EQ(config.base_url_override, "http://127.0.0.1:1234/v1");
  EXPECT_TRUE(config.no_start_engine);
  // With no --backend the override stays unset, which keeps it distinct from an explicit choice.
  EXPECT_EQ(apply_global_options(Config::defaults(), Cli{}).backend_override, std::nullopt);
}

TEST(ProgramTest, UserHomeIsSetForTheProcess) {
  base::testing::TempDir home("kavrik-cli");
  std::map<std::string, std::string> set;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const ProgramContext context{
      fixed_env({{"HOME", home.path().string()}}),
      [&](const std::string& name, const std::string& value) { set[name] = value; }, in, out, err};
  EXPECT_EQ(run_program({"kavrik", "--user-home", "/Users/me", "tools"}, context), 0);
  EXPECT_EQ(set, (std::map<std::string, std::string>{{"KAVRIK_USER_HOME", "/Users/me"}}));
  // Cleared so that the second run, without --user-home, proves that the setter is not called at
  // all.
  set.clear();
  run_program({"kavrik", "tools"}, context);
  EXPECT_TRUE(set.empty());
}

TEST(ProgramTest, LogFilterStartsAtWarn) {
  EXPECT_EQ(log_filter_for(std::nullopt), "warn");
  // The user's filter is appended to the "warn" base rather than replacing it. Text that is not
  // UTF-8 is dropped and the base remains.
  EXPECT_EQ(log_filter_for("debug"), "warn,debug");
  EXPECT_EQ(log_filter_for(std::string("\xff")), "warn");
}

}  // namespace
}  // namespace kavrik::cli
