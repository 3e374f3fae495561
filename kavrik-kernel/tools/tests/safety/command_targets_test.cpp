#include <gtest/gtest.h>

#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/safety/command_analysis.h"
#include "support/temp_tree.h"

namespace kavrik {
namespace {

using Targets = std::vector<WriteTarget>;
using Texts = std::vector<std::string>;

TEST(CommandWriteTargets, RedirectionsThenSegments) {
  const std::string command = "cat a > out.txt; cp a b c dest/";
  EXPECT_EQ(command_write_targets(command),
            (Targets{{command.find("out.txt"), "out.txt"}, {command.find(';') + 1, "dest/"}}));
  struct Case {
    std::string command;
    Texts expected;
  };
  const Case cases[] = {
      {"cp -t dir a b", {"dir"}},
      {"cp a", {}},
      {"tee -a log1 log2", {"log1", "log2"}},
      {"echo x > \"my file.txt\"", {"my file.txt"}},
      {"echo x >> 'log'", {"log"}},
      {"mv --target-directory=/srv/x a b", {"/srv/x"}},
      {"mv --target-directory /srv/y a", {"/srv/y"}},
      {"sudo install -m 755 tool \"/usr/local/bin/\"", {"/usr/local/bin/"}},
      {"make 2>&1 | tee build.log", {"build.log"}},
      {"ls 2> err.txt", {"err.txt"}},
      {"echo hi >| forced", {"forced"}},
      {"CP a b", {}},
  };
  for (const Case& c : cases) {
    Texts texts;
    for (const WriteTarget& target : command_write_targets(c.command)) texts.push_back(target.text);
    EXPECT_EQ(texts, c.expected) << c.command;
  }
}

TEST(RecursiveDeleteTargets, SkipsNamesOptionsSwitchesAndDrives) {
  const Texts names = {"rd", "rmdir", "rm", "del", "remove-item"};
  struct Case {
    std::string text;
    Texts expected;
  };
  const Case cases[] = {
      {"rd /s /q c: build", {"build"}},
      {"rm -rf a && echo b", {"a", "&&", "echo", "b"}},
      {"RM -r 'My Dir' \"\"", {"My", "Dir"}},
      {"Remove-Item -Recurse C:\\x", {"C:\\x"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(recursive_delete_targets(c.text, names), c.expected) << c.text;
}

TEST(InterpreterCodePaths, InlineCodeHeredocsAndStdin) {
  struct Case {
    std::string command;
    Texts expected;
  };
  const Case cases[] = {
      {"python3 -c \"open('/tmp/x','w').write('y')\"", {"/tmp/x"}},
      {"node script.js", {}},
      {"bash <<EOF\ncat > ~/y\nEOF", {"~/y"}},
      {"sudo -u me perl -e 'unlink \"/etc/z\"' ", {"/etc/z"}},
      {"python3 - < /srv/in.py", {"/srv/in.py"}},
      {"sh -c 'echo > /dev/null; rm /var/a'", {"/var/a"}},
      {"bash -c \"ls / //net\"", {}},
      {"echo /tmp/not_code", {}},
      // The code is ".x"; the file argument is not code.
      {"jq -r .x /data/f.json", {}},
      // Empty code: the whole argument text is scanned.
      {"perl -e '' /data/f.pl", {"/data/f.pl"}},
      {"# python3 -c '/tmp/q'", {}},
  };
  for (const Case& c : cases) {
    Texts texts;
    for (const WriteTarget& target : interpreter_code_paths(c.command))
      texts.push_back(target.text);
    EXPECT_EQ(texts, c.expected) << c.command;
  }
}

TEST(InterpreterCodePaths, PositionIsTheSegmentStart) {
  const std::string command = "cd x && python3 -c \"open('/tmp/a','w')\"";
  const auto targets = interpreter_code_paths(command);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].position, command.find("&&") + 2);
}

TEST(RedirectTargets, ChildGateForms) {
  const std::pair<const char*, Texts> cases[] = {
      {"echo x > nul", {}},
      {"ls | out-file list.txt", {"list.txt"}},
      {"a 2>> err.log; b > /dev/null", {"err.log"}},
      {"echo hi | tee copy.txt", {"copy.txt"}},
      {"echo x >null", {}},
      {"cat teeth.txt out-files", {}},
      {"a >", {}},
      {"", {}},
  };
  for (const auto& [command, expected] : cases)
    EXPECT_EQ(redirect_targets(command), expected) << command;
}

TEST(MaskInBoundsPaths, InBoundsPathsBecomeDots) {
  kavrik::testing::TempTree tree;
  const auto w = tree.folder("w");
  const std::string ws = w.string();
  const EnvLookup env = fixed_env({{"HOME", (tree / "home").string()}});
  struct Case {
    std::string command;
    std::string expected;
  };
  const Case cases[] = {
      {"cat " + ws + "/a.txt > " + ws + "/b.txt", "cat . > ."},
      {"cp /etc/passwd " + ws + "/x", "cp /etc/passwd ."},
      {"tool --out=" + ws + "/o.txt", "tool --out=."},
      {"cat \"" + ws + "/my file\"", "cat ."},
      {"cat " + ws + "/.env", "cat " + ws + "/.env"},
      {"cat ~/notes", "cat ~/notes"},
      {"ls " + ws + "(x)", "ls .(x)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask_in_bounds_paths(c.command, w, {}, env), c.expected) << c.command;
  }
  EXPECT_EQ(mask_in_bounds_paths("cat ~/notes", w, {(tree / "home").string()}, env), "cat .");
}

}  // namespace
}  // namespace kavrik
