/*
 * Pins the texts that go into a prompt: fixed identity wording, SYSTEM.md and AGENTS.md read from
 * a directory, SessionStart hook output, the user's home and the environment line. The readers
 * return nullopt where there is nothing to add, and the tests keep that apart from an empty
 * string. File and hook tests work in a temporary directory and rewrite the same file or hook list
 * between checks, so their steps depend on order. Expected wording is mostly spelled out
 * literally, so a change of text in the sources has to be repeated here.
 */
#include "kavrik_agent/agent/prompt_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <base/testing/temp_dir.h>

namespace kavrik {
namespace {

using namespace std::chrono_literals;

// Takes the letter as a string because one character may be several bytes; std::string(count,
// char) could not repeat it. The result holds count characters, not count bytes.
std::string repeated_letter(std::string_view letter, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += letter;
  return text;
}

// size() counts bytes, so a non-ASCII character in one of these texts would add more than one to
// its number.
TEST(PromptTextsTest, FixedTextsHaveTheirLengths) {
  EXPECT_EQ(kChatIdentity.size(), 533u);
  EXPECT_EQ(kChildIdentity.size(), 364u);
  EXPECT_EQ(kPlatformRule.size(), 138u);
  EXPECT_EQ(kSessionContextHeader.size(), 57u);
  EXPECT_EQ(kSessionContextEnd.size(), 20u);
}

TEST(PromptTextsTest, PlatformLinesNameThisSystem) {
  EXPECT_EQ(chat_platform_line(), "Platform: Linux, path separator /");
  EXPECT_EQ(
      task_platform_line(false),
      "Platform: Linux \u00B7 command shell=/bin/sh (supports && chaining)\n- To look around "
      "use list_dir, read_file and search_files rather than ls, cat and grep (their output is "
      "bounded and says when it is cut); path separator /, quote paths containing spaces\n- "
      "Commands run outside a sandbox. Recursive deletes, uninstalls and system-environment "
      "changes prompt the user for confirmation. That is normal protection, not a fault; "
      "carry on with the work.");
  const std::string unattended = task_platform_line(true);
  // The argument selects the unattended wording. Just the last bullet is compared, since that is
  // where refusal replaces the confirmation prompt.
  EXPECT_TRUE(unattended.ends_with(
      "\n- Commands run outside a sandbox. Recursive deletes, uninstalls and system-environment "
      "changes are refused outright in unattended mode; do not retry them, use a safe path inside "
      "the working directory instead."));
}

TEST(ReadProjectFilesTest, SystemMdAndItsReplaceMarker) {
  base::testing::TempDir dir("prompt-files");
  EXPECT_EQ(read_system_md(std::nullopt), std::nullopt);
  EXPECT_EQ(read_system_md(dir.path()), std::nullopt);
  // Covers how the text is normalised: a blank file counts as no file, a byte order mark and outer
  // whitespace are dropped, and a replace marker is honoured when nothing but whitespace precedes
  // it. A marker with no text after it still yields a value, with an empty text and the flag set,
  // while a marker further down stays in the text as ordinary content.
  const std::vector<std::pair<std::string, std::optional<SystemMd>>> cases = {
      {"  \n ", std::nullopt},
      {"\xEF\xBB\xBF  Be brief.\n", SystemMd{"Be brief.", false}},
      {"<!-- kavrik: replace -->\n  You are X.  ", SystemMd{"You are X.", true}},
      {"<!-- dovrin: replace -->You are Y.", SystemMd{"You are Y.", true}},
      {" <!-- kavrik: replace -->  \n", SystemMd{"", true}},
      {"Intro\n<!-- kavrik: replace -->", SystemMd{"Intro\n<!-- kavrik: replace -->", false}},
  };
  for (const auto& [text, expected] : cases) {
    dir.write("SYSTEM.md", text);
    EXPECT_EQ(read_system_md(dir.path()), expected) << text;
  }
}

TEST(ReadProjectFilesTest, AgentsMdIsClippedByCharacters) {
  base::testing::TempDir dir("prompt-files");
  EXPECT_EQ(read_agents_md(dir.path()), std::nullopt);
  dir.write("AGENTS.md", " \t\n");
  EXPECT_EQ(read_agents_md(dir.path()), std::nullopt);
  // Two bytes per letter make this 12000 bytes but 6000 characters, so a limit applied to bytes
  // would cut it and fail the next check.
  const std::string exact = repeated_letter("\u00e9", 6000);
  // With both newlines the file has 6002 characters and still comes back whole, which shows that
  // trimming happens before the limit is applied.
  dir.write("AGENTS.md", "\n" + exact + "\n");
  EXPECT_EQ(read_agents_md(dir.path()), exact);
  dir.write("AGENTS.md", exact + "x");
  EXPECT_EQ(read_agents_md(dir.path()), exact + "\n[AGENTS.md truncated at 6000 characters]");
}

TEST(SessionStartContextTest, JoinsClipsAndTraces) {
  base::testing::TempDir dir("prompt-hooks");
  HookSet hooks;
  hooks.cwd = dir.path().string();
  HookRunOptions options;
  options.output_grace = 200ms;
  // The hook commands use cat and tr, which the shell finds through this PATH rather than the one
  // of the test process.
  options.base_env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
  std::vector<std::string> lines;
  const TurnEventSink sink = [&lines](TurnEvent event) {
    // std::get throws on another kind of event, so the test also fails if the hooks emit something
    // other than a line.
    lines.push_back(std::get<TurnEvent::Line>(event.value).text);
  };
  const auto add = [&hooks](std::string command) {
    hooks.hooks.push_back(
        Hook{HookEvent::SessionStart, std::nullopt, std::move(command), 60s, "t"});
  };
  EXPECT_EQ(session_start_context(hooks, sink, options), std::nullopt);

  // Hooks run in hooks.cwd, so this one leaves its standard input in the temporary directory,
  // where the test reads it back below.
  add("cat > input.json; echo '  branch main  '");
  add("echo '   '");
  add("exit 3");
  add("echo 'second'");
  EXPECT_EQ(session_start_context(hooks, sink, options), "branch main\n\nsecond");
  EXPECT_NE(base::testing::readText(dir / "input.json").find(R"("source":"startup")"),
            std::string::npos);
  // One line comes from the hooks themselves and one from the joined total. The earlier call
  // without hooks and the hook that printed blanks add none.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[hooks] ")) << lines[0];
  // 11 characters of "branch main", 2 for the blank line between the parts and 6 of "second" make
  // 19.
  EXPECT_EQ(lines[1], "[hooks] SessionStart: 19 chars of context into the task prompt");

  lines.clear();
  hooks.hooks.clear();
  // printf pads an empty string to 6000 spaces and tr turns them into letters, because output made
  // of spaces would be trimmed away.
  add("printf '%6000s' '' | tr ' ' y");
  EXPECT_EQ(session_start_context(hooks, sink, options), std::string(6000, 'y'));
  hooks.hooks.clear();
  add("printf '%6001s' '' | tr ' ' y");
  const std::string clipped =
      std::string(6000, 'y') + "\n[hook context truncated at 6000 characters]";
  EXPECT_EQ(session_start_context(hooks, sink, options), clipped);
  // The traced length includes the notice: 6000 kept characters plus a newline and 43 characters
  // of notice.
  EXPECT_EQ(lines.back(), "[hooks] SessionStart: 6044 chars of context into the task prompt");
}

TEST(ExtractSessionContextTest, Cases) {
  const std::string header = std::string(kSessionContextHeader);
  const std::string end = std::string(kSessionContextEnd);
  EXPECT_EQ(extract_session_context("id" + header + "ctx\nmore" + end + "\ntail"), "ctx\nmore");
  // Both marks with nothing between them give an empty context, which differs from the nullopt
  // given when a mark is missing or the end comes before the header.
  EXPECT_EQ(extract_session_context("id" + header + end), "");
  EXPECT_EQ(extract_session_context("id" + header + "ctx"), std::nullopt);
  EXPECT_EQ(extract_session_context("id" + end + header), std::nullopt);
  EXPECT_EQ(extract_session_context(""), std::nullopt);
}

TEST(PromptUserHomeTest, Cases) {
  using Env = std::map<std::string, std::string>;
  // An explicit KAVRIK_USER_HOME wins over the others, and an empty variable counts as unset. A
  // non-empty container id suppresses HOME, so the second case finds no home although HOME is
  // "/h".
  const std::vector<std::pair<Env, std::optional<std::string>>> cases = {
      {{{"KAVRIK_USER_HOME", "/u/k"}, {"APP_SANDBOX_CONTAINER_ID", "c"}, {"HOME", "/h"}}, "/u/k"},
      {{{"KAVRIK_USER_HOME", ""}, {"APP_SANDBOX_CONTAINER_ID", "c"}, {"HOME", "/h"}}, std::nullopt},
      {{{"APP_SANDBOX_CONTAINER_ID", ""}, {"HOME", "/h"}}, "/h"},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [env, home] : cases) EXPECT_EQ(prompt_user_home(fixed_env(env)), home);
}

TEST(FillTaskIdentityTest, PlaceholdersAndHomeLines) {
  const std::string identity =
      "A\n- {PLATFORM_LINE}\n- Home: {USER_HOME}. Desktop {USER_HOME}/Desktop.\n- Last";
  EXPECT_EQ(
      fill_task_identity(identity, "/home/u"),
      "A\n- " + std::string(kPlatformRule) + "\n- Home: /home/u. Desktop /home/u/Desktop.\n- Last");
  // Without a home the whole line holding the placeholder goes, not just the placeholder, so no
  // sentence is left with a gap. A text made of one such line therefore becomes empty.
  EXPECT_EQ(fill_task_identity(identity, std::nullopt),
            "A\n- " + std::string(kPlatformRule) + "\n- Last");
  EXPECT_EQ(fill_task_identity("x {USER_HOME}", std::nullopt), "");
}

TEST(EnvironmentBlockTest, GitStatesAndTools) {
  using Git = EnvironmentReport::Git;
  EXPECT_EQ(environment_block({"2026-12-17", {"git", "python3"}, Git::branch, "main"}),
            "\nDate: 2026-12-17. The working directory is a git repository on branch main. Local "
            "tools on PATH: git, python3.");
  EXPECT_EQ(environment_block({"2026-12-17", {}, Git::none, ""}),
            "\nDate: 2026-12-17. The working directory is not a git repository. Local tools on "
            "PATH: none of the common ones found.");
  // A branch state without a name falls back to the plain repository wording, and the next case
  // shows that a name is ignored unless the state is branch.
  EXPECT_EQ(environment_block({"d", {"rg"}, Git::branch, ""}),
            "\nDate: d. The working directory is a git repository. Local tools on PATH: rg.");
  EXPECT_EQ(environment_block({"d", {"rg"}, Git::repository, "x"}),
            "\nDate: d. The working directory is a git repository. Local tools on PATH: rg.");
}

}  // namespace
}  // namespace kavrik
