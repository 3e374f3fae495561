/*
 * Checks the text rules that decide whether a plan item may be dispatched. The word matcher and
 * the data-file finder are tested alone first, then the classifier, whose verdicts depend on words
 * and file names in the item's text. Its cases compare the reason text as well as the yes or no,
 * since many rules give the same refusal.
 */
#include "kavrik_agent/parallel/trigger.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavrik {
namespace {

TEST(ContainsWordTest, WholeWordsOnly) {
  struct Case {
    const char* word;
    const char* text;
    bool expected;
  };
  // An end of the trimmed word matches only where a word character meets a non-word one. So ".env"
  // is found in "x.env" but not after a space, and "c++" not before one. Bytes outside ASCII count
  // as non-word: the accented word matches when "x" follows, but not at the end of the text. Case
  // must agree.
  const Case cases[] = {
      {"hard", "a hard-coded path", true},
      {"hard", "new hardware", false},
      {"core", "the score", false},
      {"core", "core files", true},
      {" delete ", "please delete it", true},
      {"   ", "anything", false},
      {"", "anything", false},
      {"a.b", "a.b", true},
      {"a.b", "axb", false},
      {"c++", "use c++ here", false},
      {".env", "edit the .env file", false},
      {".env", "edit x.env", true},
      {"(x", "call (x now", false},
      {"x)", "call x) now", false},
      {"x)", "call x)y now", true},
      {"[simple]", "[simple] rename a.txt", false},
      {"Delete", "delete it", false},
      {"caf\xC3\xA9", "un caf\xC3\xA9x", true},
      {"caf\xC3\xA9 ", "un caf\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contains_word(c.word, c.text), c.expected) << c.word << " in " << c.text;
  }
}

TEST(DispatchPatternMatchesTest, DataFilesAsWritten) {
  // Names come back in text order with their case kept and repeats included; the extension matches
  // in any case.
  EXPECT_EQ(find_dispatch_pattern_matches(
                "Convert Notes.MD and a.csv to b.JSON; skip app.exe, keep a.csv, v1.2 e.g."),
            (std::vector<std::string>{"Notes.MD", "a.csv", "b.JSON", "a.csv"}));
  EXPECT_TRUE(find_dispatch_pattern_matches("version 1.2 and e.g. x").empty());
  // The directory part is dropped, while the hyphen stays in the name.
  EXPECT_EQ(find_dispatch_pattern_matches("data/raw-1.tsv"),
            (std::vector<std::string>{"raw-1.tsv"}));
}

ItemVerdict verdict_of(const char* text, const ParallelConfig& settings = parallel_defaults()) {
  return DispatchClassifier(settings).classify(PlanItem{"1", text, "", false});
}

TEST(DispatchClassifierTest, TheRulesInOrder) {
  struct Case {
    const char* text;
    bool dispatchable;
    const char* reason;
  };
  // Refusing words beat a [simple] mark: "merge-free" still hits the veto "merge ". A marked item
  // may name two files but not three or none, and repeats count once there. An unmarked mechanical
  // item needs exactly one mention, so a.txt named twice gives files=2.
  const Case cases[] = {
      {"[Complex] rename a.txt", false, "annotated_complex(the main model marked it complex)"},
      {"Delete old rows from a.csv", false, "veto_pattern(delete )"},
      {"[simple] rename the hard-coded name in a.txt", false, "complexity_word(hard)"},
      {"[SIMPLE] copy the intro of a.md into b.md", true, "annotated_simple"},
      {"[simple] a merge-free copy of a.md", false, "veto_pattern(merge )"},
      {"[simple] tidy a.md, b.md and c.md", false, "annotated_simple_but_not_single_file_scope"},
      {"[simple] tidy things", false, "annotated_simple_but_not_single_file_scope"},
      {"Convert notes.txt to upper case", true, R"(mechanical_single_file(["notes.txt"]))"},
      {"convert a.txt, then check a.txt again", false,
       "mechanical_but_files=2(not a single-file scope)"},
      {"[simple] tidy a.txt, then a.txt again", true, "annotated_simple"},
      {"convert the notes", false, "mechanical_but_files=0(not a single-file scope)"},
      {"Read notes.txt", false,
       "single_file_but_not_mechanical(no mechanical-transformation feature)"},
      {"Think about it", false, "not_mechanical_and_not_single_file"},
      {"[simple] rename keys in .ssh/config.md", false, "sensitive_in_task_text(.ssh)"},
      {"[simple] run sudo tee out.md", false, "severe_command_in_task_text(privilege escalation)"},
      // The first rule that matches is a deny rule: the item stays.
      {"[simple] note the wsl setup and sudo use in a.md", true, "annotated_simple"},
  };
  for (const Case& c : cases) {
    const ItemVerdict verdict = verdict_of(c.text);
    EXPECT_EQ(verdict.dispatchable, c.dispatchable) << c.text;
    // Shows which rule decided, which the flag alone cannot.
    EXPECT_EQ(verdict.reason, c.reason) << c.text;
  }
}

TEST(DispatchClassifierTest, ConfiguredListsAsWritten) {
  ParallelConfig settings = parallel_defaults();
  // The blank entry must veto nothing, or the "tidy a.md" check below would fail. Matching ignores
  // case, but the reason quotes the entry as configured.
  settings.veto_patterns = {"  ", "Secret Sauce"};
  settings.simple_patterns = {"Tidy"};
  // Quotes around an entry are ignored when matching yet kept in the reason; the entry of bare
  // quotes matches nothing.
  settings.sensitive_dir_patterns = {"\"Private/\"", "''"};
  EXPECT_EQ(verdict_of("add the secret sauce to a.md", settings).reason,
            "veto_pattern(Secret Sauce)");
  EXPECT_EQ(verdict_of("tidy a.md", settings).reason, R"(mechanical_single_file(["a.md"]))");
  EXPECT_EQ(verdict_of("tidy private/a.md", settings).reason,
            "sensitive_in_task_text(\"Private/\")");
  // The configured list replaces the built-in one.
  EXPECT_TRUE(verdict_of("tidy .ssh.md", settings).dispatchable);
}

}  // namespace
}  // namespace kavrik
