/*
 * Exercises the mcp subcommand at three levels: the option-pair parsers called directly, the
 * command run in-process with an injected setup, and the built program run as a child process. The
 * process tests share a pattern: put text in the user file, the project file or the manifest
 * cache, run the program, then compare exit status, both streams and the exact bytes left on disk.
 * Processes share nothing but those files, so a later run in a test sees what an earlier one
 * wrote. The expected texts fix key order and indentation, so a change in the JSON writer shows up
 * here as well.
 */
#include "kavrik_cli/mcp_commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <base/files.h>
#include <base/testing/temp_dir.h>

#include <fstream>
#include <sstream>

#include "support/kavrik_process.h"

namespace kavrik::cli {
namespace {

namespace fs = std::filesystem;
using kavrik::testing::ProcessOutcome;
using kavrik::testing::run_kavrik;

// The value is cut at the first separator and both halves are trimmed afterwards, so "A=b=c" gives
// A and "b=c", and "X-Trace: a:b" keeps its second colon. An empty value is accepted, as "A="
// shows. Trimming goes beyond ASCII: the no-break, ideographic and em spaces in the fifth case
// must vanish too.
TEST(SplitOptionPairTest, SplitsAtTheFirstSeparatorAndTrims) {
  struct Case {
    std::string value;
    char separator;
    std::string key;
    std::string val;
  };
  const Case cases[] = {
      {"A=1", '=', "A", "1"},
      {" A = 1 ", '=', "A", "1"},
      {"A=", '=', "A", ""},
      {"A=b=c", '=', "A", "b=c"},
      {"\u00a0A\u3000=\u20031", '=', "A", "1"},
      {"X-Trace: a:b", ':', "X-Trace", "a:b"},
      {"Authorization:Bearer t", ':', "Authorization", "Bearer t"},
  };
  for (const Case& c : cases) {
    const auto pair = split_option_pair(c.value, c.separator, "--opt");
    // A fatal check, because the lines below dereference the result, which holds no pair after an
    // error.
    ASSERT_TRUE(pair) << c.value << ": " << pair.error().message;
    EXPECT_EQ(pair->first, c.key) << c.value;
    EXPECT_EQ(pair->second, c.val) << c.value;
  }
}

// Two faults give the same message: no separator at all, and a key that is empty once trimmed. The
// message quotes the value as it was given, so " =1" keeps its leading space, while quotes,
// backslashes and tabs are escaped to keep the message on one line. The expected form goes with
// the separator: KEY=VALUE for '=' and "Name: value" for ':'.
TEST(SplitOptionPairTest, MalformedValuesNameTheOptionTheValueAndTheForm) {
  struct Case {
    std::string value;
    char separator;
    std::string option;
    std::string message;
  };
  const Case cases[] = {
      {"FOO", '=', "--env", "--env \"FOO\": expected KEY=VALUE"},
      {"=1", '=', "--env", "--env \"=1\": expected KEY=VALUE"},
      {" =1", '=', "--env", "--env \" =1\": expected KEY=VALUE"},
      {"say \"hi\"\\", '=', "--env", "--env \"say \\\"hi\\\"\\\\\": expected KEY=VALUE"},
      {"tab\there", '=', "--env", "--env \"tab\\there\": expected KEY=VALUE"},
      {"Bearer", ':', "--header", "--header \"Bearer\": expected \"Name: value\""},
      {": v", ':', "--header", "--header \": v\": expected \"Name: value\""},
  };
  for (const Case& c : cases) {
    const auto pair = split_option_pair(c.value, c.separator, c.option);
    ASSERT_FALSE(pair) << c.value;
    EXPECT_EQ(pair.error().message, c.message);
  }
}

// Pairs are taken from left to right into a sorted map, so A=3 overwrites A=1 and A comes before B
// although B was given first. In the failing list "bad" is reported and "=2" is not, which shows
// that the first malformed value decides the message. An empty list is a success with an empty
// map.
TEST(CollectOptionPairsTest, TheLastValueOfAKeyWinsAndTheFirstErrorEndsIt) {
  const auto pairs = collect_option_pairs({"B=2", "A=1", "A=3"}, '=', "--env");
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (std::map<std::string, std::string>{{"A", "3"}, {"B", "2"}}));
  const auto failed = collect_option_pairs({"A=1", "bad", "=2"}, '=', "--env");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "--env \"bad\": expected KEY=VALUE");
  EXPECT_EQ(collect_option_pairs({}, ':', "--header").value(),
            (std::map<std::string, std::string>{}));
}

// The command run in-process, for what the program's own run cannot steer:
// the seed beside the program and a working directory that is gone.
class McpInProcess : public ::testing::Test {
 protected:
  // Clears the text of earlier runs first, so that out_ holds the output of the latest command
  // alone.
  tl::expected<void, CommandError> run(const McpCommand& command) {
    out_.str("");
    // The working directory is passed as a function that may return an error, which lets a test
    // stand in for a directory that has been deleted.
    McpCommandSetup setup{temp_ / "home", temp_ / "program", [this] {
                            return tl::expected<fs::path, std::error_code>(temp_ / "work");
                          }};
    return run_mcp_command(command, setup, out_);
  }
  base::testing::TempDir temp_{"kavrik-mcp"};
  std::ostringstream out_;
};

TEST_F(McpInProcess, AUserAddStartsFromTheSeedBesideTheProgram) {
  // No home/mcp.json exists yet, so the add takes the seed's content as its starting point. The
  // seed nests its servers under "mcpServers", and the result keeps that layout: the new entry
  // goes inside it, after the seeded one, and carries a "type" key.
  temp_.write("program/mcp.json", R"({"mcpServers":{"seeded":{"command":"seed-cmd"}}})");
  McpAdd add;
  add.name = "files";
  // The first word becomes "command" and the remaining three become "args", in the order given.
  add.command = {"npx", "-y", "some-server", "/tmp"};
  ASSERT_TRUE(run(add));
  EXPECT_EQ(out_.str(),
            "Added MCP server files (user scope) in " + (temp_ / "home/mcp.json").string() + "\n");
  EXPECT_EQ(base::readFile(temp_ / "home/mcp.json").value(),
            R"({
  "mcpServers": {
    "seeded": {
      "command": "seed-cmd"
    },
    "files": {
      "type": "stdio",
      "command": "npx",
      "args": [
        "-y",
        "some-server",
        "/tmp"
      ]
    }
  }
}
)");
  // The seed is read, never written.
  EXPECT_EQ(base::readFile(temp_ / "program/mcp.json").value(),
            R"({"mcpServers":{"seeded":{"command":"seed-cmd"}}})");
}

TEST_F(McpInProcess, AWorkingDirectoryThatIsGoneEndsEveryAction) {
  // The setup is built by hand because the fixture's run() supplies a working directory that
  // resolves.
  McpCommandSetup setup{temp_ / "home", temp_ / "program", [] {
                          return tl::expected<fs::path, std::error_code>(tl::unexpected(
                              std::make_error_code(std::errc::no_such_file_or_directory)));
                        }};
  const auto done = run_mcp_command(McpList{}, setup, out_);
  ASSERT_FALSE(done);
  // The message is the plain text of the error code, with no path in front, and nothing has been
  // printed by the time the command fails.
  EXPECT_EQ(done.error().message, "No such file or directory");
  EXPECT_EQ(out_.str(), "");
}

// The built program in a temporary agent home and working directory.
class McpRun : public ::testing::Test {
 protected:
  // Puts "mcp" before the arguments and points HOME and KAVRIK_HOME at two different temporary
  // folders, so the developer's own configuration stays out of the test. The child runs in work(),
  // which is where the project file is looked up.
  ProcessOutcome run(const std::vector<std::string>& args) {
    std::vector<std::string> words{"mcp"};
    words.insert(words.end(), args.begin(), args.end());
    return run_kavrik(
        words, {{"HOME", (temp_ / "home").string()}, {"KAVRIK_HOME", home().string()}}, "", work());
  }
  fs::path home() const { return temp_ / "kavrik-home"; }
  fs::path work() const { return temp_.folder("work"); }
  // The user file lies under KAVRIK_HOME, not HOME, and has no leading dot; the project file below
  // is a dot file in the working directory.
  fs::path user_file() const { return home() / "mcp.json"; }
  fs::path project_file() const { return work() / ".mcp.json"; }
  std::string read(const fs::path& path) const { return base::readFile(path).value_or("<none>"); }
  // Creates the parent folder because the agent home may not exist before the first write, and
  // replaces earlier content. The stream is a temporary that closes at the end of its statement,
  // so the text is on disk before the next run() starts.
  void write(const fs::path& path, std::string_view text) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // The content is a mere placeholder; the tests look at whether the cache file exists, not at
  // what it holds.
  void write_cache() const { write(home() / "mcp_manifest_cache.json", "{}"); }
  bool cache_exists() const { return fs::exists(home() / "mcp_manifest_cache.json"); }

  base::testing::TempDir temp_{"kavrik-mcp-run"};
};

// Without an earlier user file or a seed, the new file is flat: server names sit at the top level
// and the entry has no "type". This differs from the "mcpServers" layout that the seeded and
// project cases expect.
TEST_F(McpRun, AddWritesTheUserFileAndClearsTheManifestCache) {
  // The cache must exist beforehand, or the check that it is gone would pass without the add doing
  // anything.
  write_cache();
  const ProcessOutcome added = run({"add", "files", "npx", "-y", "some-server", "/tmp"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Added MCP server files (user scope) in " + user_file().string() + "\n");
  EXPECT_EQ(read(user_file()),
            "{\n  \"files\": {\n    \"command\": \"npx\",\n    \"args\": [\n      \"-y\",\n"
            "      \"some-server\",\n      \"/tmp\"\n    ]\n  }\n}\n");
  EXPECT_FALSE(cache_exists());
  struct stat info {};
  ASSERT_EQ(::stat(user_file().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: a newly created user file is
  // readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(McpRun, AddToTheProjectWritesDotMcpJsonAndKeepsTheFilesMode) {
  // An option is still recognised between the server name and the command. The "--" then ends
  // option parsing, so "node" and "server.js" are taken as the command and its argument.
  const ProcessOutcome added =
      run({"add", "files", "--scope", "project", "--", "node", "server.js"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out,
            "Added MCP server files (project scope) in " + project_file().string() + "\n");
  EXPECT_EQ(read(project_file()),
            "{\n  \"mcpServers\": {\n    \"files\": {\n      \"type\": \"stdio\",\n"
            "      \"command\": \"node\",\n      \"args\": [\n        \"server.js\"\n      ]\n"
            "    }\n  }\n}\n");
  // Sets a mode that differs from the 0600 of a new user file. The second add rewrites the file,
  // and the final check proves that the rewrite carries the existing mode over.
  ASSERT_EQ(::chmod(project_file().c_str(), 0640), 0);
  // The headers are given as X-Trace, then Auth, but are stored in sorted order. For an http
  // server the word after the name is stored as "url", and neither "command" nor "args" is
  // written.
  const ProcessOutcome http = run({"add", "-s", "project", "-t", "http", "-H", "X-Trace: a:b", "-H",
                                   "Auth: t", "web", "http://127.0.0.1:9/mcp"});
  EXPECT_EQ(http.status, 0) << http.err;
  EXPECT_EQ(read(project_file()),
            "{\n  \"mcpServers\": {\n    \"files\": {\n      \"type\": \"stdio\",\n"
            "      \"command\": \"node\",\n      \"args\": [\n        \"server.js\"\n      ]\n"
            "    },\n    \"web\": {\n      \"type\": \"http\",\n"
            "      \"url\": \"http://127.0.0.1:9/mcp\",\n      \"headers\": {\n"
            "        \"Auth\": \"t\",\n        \"X-Trace\": \"a:b\"\n      }\n    }\n  }\n}\n");
  struct stat info {};
  ASSERT_EQ(::stat(project_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// " A = 2 " is trimmed before it is used as a key, so it replaces the earlier A=1 rather than
// adding a second entry. "C=" is kept with an empty string. With no words after the command, the
// entry has no "args" key.
TEST_F(McpRun, EnvValuesAreSortedAndTheLastOfAKeyWins) {
  const ProcessOutcome added =
      run({"add", "-e", "B=2", "-e", "A=1", "-e", " A = 2 ", "-e", "C=", "s", "cmd"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(read(user_file()),
            "{\n  \"s\": {\n    \"command\": \"cmd\",\n    \"env\": {\n      \"A\": \"2\",\n"
            "      \"B\": \"2\",\n      \"C\": \"\"\n    }\n  }\n}\n");
}

TEST_F(McpRun, ForceReplacesInPlaceAndAForceAfterTheCommandIsAnArgument) {
  write(user_file(), R"({"a":{"command":"x"},"files":{"command":"old"},"z":{"command":"y"}})");
  // Here --force follows the command, so it counts as an argument of the server and the add is
  // refused as a duplicate. The file keeps its compact form, which shows that a refusal does not
  // rewrite it.
  const ProcessOutcome refused = run({"add", "files", "node", "server.js", "--force"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: an MCP server named \"files\" is already in " +
                             user_file().string() + " (use --force to replace it)\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(read(user_file()),
            R"({"a":{"command":"x"},"files":{"command":"old"},"z":{"command":"y"}})");

  // The first --force is the option and the last one is passed on to the server. The new entry
  // takes the old one's place between "a" and "z", and the whole file is written out again with
  // indentation while staying flat.
  const ProcessOutcome replaced = run({"add", "--force", "files", "node", "server.js", "--force"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.out,
            "Replaced MCP server files (user scope) in " + user_file().string() + "\n");
  EXPECT_EQ(read(user_file()),
            "{\n  \"a\": {\n    \"command\": \"x\"\n  },\n  \"files\": {\n    \"command\": "
            "\"node\",\n    \"args\": [\n      \"server.js\",\n      \"--force\"\n    ]\n  },\n"
            "  \"z\": {\n    \"command\": \"y\"\n  }\n}\n");

  // With no entry of that name to replace, --force changes nothing about the outcome and the
  // message says "Added".
  const ProcessOutcome fresh = run({"add", "--force", "new", "cmd"});
  EXPECT_EQ(fresh.out, "Added MCP server new (user scope) in " + user_file().string() + "\n");
}

// Every refusal: its message, exit status 1, nothing on standard output, no
// file written and the manifest cache left alone.
TEST_F(McpRun, RefusedAddsChangeNoFile) {
  const std::string existing = R"({"mcpServers":{"kept":{"command":"x"}}})";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"add", "-t", "http", "web", "u1", "u2"}, "--transport http takes one URL after the name"},
      {{"add", "-t", "http", "-e", "A=1", "web", "u1", "u2"},
       "--transport http takes one URL after the name"},
      {{"add", "-t", "http", "-e", "A=1", "web", "http://x"},
       "--env is for stdio servers; an http server takes --header"},
      {{"add", "-H", "A: 1", "s", "cmd"},
       "--header is for http servers; a stdio server takes --env"},
      {{"add", "-e", "=1", "s", "cmd"}, "--env \"=1\": expected KEY=VALUE"},
      {{"add", "-e", "A", "s", "cmd"}, "--env \"A\": expected KEY=VALUE"},
      {{"add", "-e", "A=1", "-e", "FOO", "-e", "=2", "s", "cmd"},
       "--env \"FOO\": expected KEY=VALUE"},
      {{"add", "-t", "http", "-H", "Bearer", "web", "http://x"},
       "--header \"Bearer\": expected \"Name: value\""},
      {{"add", "", "cmd"}, "an MCP server needs a name"},
      {{"add", "my server", "cmd"},
       "MCP server name \"my server\": ' ' is not allowed (letters, digits, '-' and '_' only)"},
      {{"add", "caf\u00e9", "cmd"},
       "MCP server name \"caf\u00e9\": '\u00e9' is not allowed (letters, digits, '-' and '_' "
       "only)"},
      {{"add", "a\"b", "cmd"},
       "MCP server name \"a\\\"b\": '\"' is not allowed (letters, digits, '-' and '_' only)"},
      {{"add", "kept", "cmd"},
       "an MCP server named \"kept\" is already in " + user_file().string() +
           " (use --force to replace it)"},
  };
  for (const Case& c : cases) {
    // Both files are laid down again for each case, so one case that wrongly changes them cannot
    // make later ones fail.
    write(user_file(), existing);
    write_cache();
    const ProcessOutcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 1) << c.message;
    EXPECT_EQ(outcome.err, "Error: " + c.message + "\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(read(user_file()), existing) << c.message;
    EXPECT_TRUE(cache_exists()) << c.message;
    EXPECT_FALSE(fs::exists(project_file())) << c.message;
  }
}

// The texts are valid JSON whose top level is an array or a string, so parsing succeeds and the
// refusal comes from the check for an object. For list only the start of the message, up to the
// file path, is fixed.
TEST_F(McpRun, FilesThatAreNotJsonObjectsAreReportedAndLeftAlone) {
  struct Case {
    std::string text;
    std::string add_error;
  };
  const Case cases[] = {
      {"[1, 2]", user_file().string() + ": not a JSON object"},
      {"\"text\"", user_file().string() + ": not a JSON object"},
  };
  for (const Case& c : cases) {
    write(user_file(), c.text);
    const ProcessOutcome added = run({"add", "s", "cmd"});
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(added.err, "Error: " + c.add_error + "\n");
    EXPECT_EQ(read(user_file()), c.text);
    const ProcessOutcome listed = run({"list"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_TRUE(listed.err.starts_with("Error: " + user_file().string() + ": ")) << listed.err;
    EXPECT_EQ(listed.out, "");
  }
}

TEST_F(McpRun, ArgumentsThatAreNotUtf8AreUsageErrors) {
  // Puts an invalid byte in turn in the name, a command argument, an --env value and the name
  // given to get. 0xff and 0xfe cannot occur in UTF-8, and 0xc3 opens a two-byte sequence that is
  // never completed.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add", "bad\xff", "cmd"},
        std::vector<std::string>{"add", "s", "cmd", "\xc3"},
        std::vector<std::string>{"add", "-e", "A=\xff", "s", "cmd"},
        std::vector<std::string>{"get", "\xfe"}}) {
    const ProcessOutcome outcome = run(args);
    // Status 2 marks a usage error, unlike the 1 given for a refused add. The message is searched
    // for rather than compared whole, so other text may surround it.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("a value is not valid UTF-8"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_FALSE(fs::exists(user_file()));
}

TEST_F(McpRun, ListShowsEachFileInNameOrder) {
  const std::string none =
      "No MCP servers configured. Add one with `kavrik mcp add <name> -- <command> "
      "[args\u2026]`.\n";
  // Missing files and files without servers give the same hint and status 0, whether the empty
  // object is nested or flat.
  const ProcessOutcome missing = run({"list"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, none);
  write(user_file(), R"({"mcpServers":{}})");
  write(project_file(), "{}");
  const ProcessOutcome empty = run({"list"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, none);
  // Entries are stored as web, bare, run and listed as bare, run, web. A "url" takes precedence
  // over a "command" in the same entry, and arguments are joined with plain spaces, so "a b" and
  // "-x" print as "a b -x". The user file has no servers at this point and gets no heading.
  write(project_file(), R"({"mcpServers":{"web":{"url":"http://h/mcp","command":"ignored"},)"
                        R"("bare":{},"run":{"command":"node","args":["a b","-x"]}}})");
  const ProcessOutcome project_only = run({"list"});
  EXPECT_EQ(project_only.out, "project (" + project_file().string() +
                                  "):\n  bare: (no command or url)\n  run: node a b -x\n"
                                  "  web: http://h/mcp (http)\n");
  // The same name in both files is listed under each heading; neither entry hides the other. The
  // flat user layout is read as readily as the nested one.
  write(user_file(), R"({"web":{"command":"user-web"}})");
  const ProcessOutcome both = run({"list"});
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.out, "user (" + user_file().string() + "):\n  web: user-web\nproject (" +
                          project_file().string() +
                          "):\n  bare: (no command or url)\n  run: node a b -x\n"
                          "  web: http://h/mcp (http)\n");
}

// The user section reaches standard output before the project file's error ends the command, so a
// caller can see partial output together with status 1.
TEST_F(McpRun, ListStopsAtAMalformedProjectFileAfterTheUserLines) {
  write(user_file(), R"({"a":{"command":"x"}})");
  write(project_file(), "{ nope");
  const ProcessOutcome listed = run({"list"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "user (" + user_file().string() + "):\n  a: x\n");
  EXPECT_TRUE(listed.err.starts_with("Error: " + project_file().string() + ": ")) << listed.err;
}

TEST_F(McpRun, GetPrintsTheStoredEntryOfEachFile) {
  // The unusual key order and the unknown "extra" key check that get prints the entry as stored,
  // neither sorted nor reduced to known fields.
  write(user_file(), R"({"mcpServers":{"b":{"z":1,"command":"c","extra":[true]}}})");
  write(project_file(), R"({"mcpServers":{"b":{"url":"http://u"}}})");
  const ProcessOutcome both = run({"get", "b"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, "b (user scope, " + user_file().string() +
                          "):\n{\n  \"z\": 1,\n  \"command\": \"c\",\n  \"extra\": [\n    true\n"
                          "  ]\n}\nb (project scope, " +
                          project_file().string() + "):\n{\n  \"url\": \"http://u\"\n}\n");
  // A name that add would refuse is simply looked up and not found here; its quote is escaped in
  // the message.
  const ProcessOutcome missing = run({"get", "no\"pe"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: no MCP server named \"no\\\"pe\" (see `kavrik mcp list`)\n");
  EXPECT_EQ(missing.out, "");
}

TEST_F(McpRun, RemoveAsksForAScopeWhenBothFilesHoldTheName) {
  const std::string user = R"({"mcpServers":{"brindle":{"command":"u"},"other":{"command":"o"}}})";
  const std::string project = R"({"mcpServers":{"brindle":{"command":"p"}}})";
  write(user_file(), user);
  write(project_file(), project);
  write_cache();
  // Without a scope a name held by both files is refused, and neither file nor the cache is
  // touched.
  const ProcessOutcome ambiguous = run({"remove", "brindle"});
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_EQ(ambiguous.err,
            "Error: \"brindle\" is in both the user and the project file; pass --scope user or "
            "--scope project\n");
  EXPECT_EQ(read(user_file()), user);
  EXPECT_EQ(read(project_file()), project);
  EXPECT_TRUE(cache_exists());

  const ProcessOutcome removed = run({"remove", "--scope", "project", "brindle"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed MCP server brindle from " + project_file().string() + "\n");
  // Taking out the last server leaves an empty "mcpServers" object rather than deleting the file
  // or the key.
  EXPECT_EQ(read(project_file()), "{\n  \"mcpServers\": {}\n}\n");
  EXPECT_EQ(read(user_file()), user);
  EXPECT_FALSE(cache_exists());

  // The name is now in the user file alone, so the same command that was ambiguous above succeeds.
  const ProcessOutcome alone = run({"remove", "brindle"});
  EXPECT_EQ(alone.out, "Removed MCP server brindle from " + user_file().string() + "\n");
  EXPECT_EQ(read(user_file()),
            "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"o\"\n    }\n  }\n}\n");
}

// With --scope user the project file's "x" does not count, and the absent user file is treated as
// one that lacks the name. Without a scope the message points to the list command instead of a
// file. A failed remove must not create the user file.
TEST_F(McpRun, RemoveFailuresNameTheFileOrTheName) {
  write(project_file(), R"({"mcpServers":{"x":{"command":"p"}}})");
  const ProcessOutcome scoped = run({"remove", "--scope", "user", "x"});
  EXPECT_EQ(scoped.status, 1);
  EXPECT_EQ(scoped.err, "Error: no MCP server named \"x\" in " + user_file().string() + "\n");
  const ProcessOutcome nowhere = run({"remove", "y"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.err, "Error: no MCP server named \"y\" (see `kavrik mcp list`)\n");
  EXPECT_FALSE(fs::exists(user_file()));
}

// The broken user file makes list and get fail, yet an unscoped remove still finds "x" in the
// project file and succeeds. The broken text is left as it was, so the user can still repair it by
// hand.
TEST_F(McpRun, AMalformedUserFileStillLetsRemoveReachTheProjectFile) {
  write(user_file(), "{ broken");
  write(project_file(), R"({"mcpServers":{"x":{"command":"p"},"y":{"command":"q"}}})");
  EXPECT_EQ(run({"list"}).status, 1);
  EXPECT_EQ(run({"get", "x"}).status, 1);
  const ProcessOutcome removed = run({"remove", "x"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed MCP server x from " + project_file().string() + "\n");
  EXPECT_EQ(read(user_file()), "{ broken");
  EXPECT_EQ(read(project_file()),
            "{\n  \"mcpServers\": {\n    \"y\": {\n      \"command\": \"q\"\n    }\n  }\n}\n");
}

}  // namespace
}  // namespace kavrik::cli
