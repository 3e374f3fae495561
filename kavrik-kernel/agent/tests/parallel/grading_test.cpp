/*
 * These tests pin how a finished child run is judged from the files it leaves in its partition
 * directory. They first take the readers on their own: the audit log, the size-limited log text,
 * the list of output files, and the summary taken from the checkpoint. The fixture at the end then
 * writes those same files into one temporary partition and grades an exit code against them. The
 * files stay in place between the steps of a test, so a later expectation depends on what earlier
 * steps wrote or removed.
 */
#include "kavrik_agent/parallel/grading.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <base/text.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kavrik {
namespace {

using base::Json;
using testing::TempFolder;

// Builds one JSON Lines record. The severity repeats the verdict, and the trailing newline lets
// callers join records by plain appending.
std::string audit_line(const char* verdict, int n) {
  return std::string(R"({"kind":"command","target":"t)") + std::to_string(n) + R"(","verdict":")" +
         verdict + R"(","severity":")" + verdict + R"(","reason":"r"})" + "\n";
}

// The denies are written before the severe records, yet the ten entries kept are t100 to t109:
// severe records are moved to the front, keep their own order and then use up the limit. The
// counters still cover the whole log, not just the entries kept.
TEST(AuditTest, SevereFirstThenDeniesAtMostTen) {
  TempFolder folder;
  std::string log;
  for (int i = 0; i < 5; ++i) log += audit_line("deny", i);
  for (int i = 0; i < 12; ++i) log += audit_line("severe", 100 + i);
  log += audit_line("allow", 200);
  // Two of these lines count towards the total: the object whose verdict is a number and the bare
  // JSON string. Blank lines, plain words and an array with trailing text are skipped, which gives
  // 5 + 12 + 1 + 2 = 20.
  log += "not json\n\n   \r\n{\"verdict\": 7}\r\n[1,2] x\n\"text\"\n";
  const std::filesystem::path path = folder.write("audit.log", log);
  const AuditSummary summary = summarize_audit(read_jsonl(path));
  const AuditSummary streamed = summarize_audit_log(path);
  // Reading the log straight from its path must agree with parsing it first and summarizing
  // afterwards.
  EXPECT_EQ(streamed.entries, summary.entries);
  EXPECT_EQ(std::tie(streamed.total, streamed.severe, streamed.denies),
            std::tie(summary.total, summary.severe, summary.denies));
  EXPECT_EQ(summary.total, 20U);
  EXPECT_EQ(summary.severe, 12U);
  EXPECT_EQ(summary.denies, 5U);
  ASSERT_EQ(summary.entries.size(), 10U);
  // An entry keeps target, severity and reason; the kind and verdict of the record are left out.
  EXPECT_EQ(summary.entries.front(),
            Json::parse(R"({"target":"t100","severity":"severe","reason":"r"})"));
  EXPECT_EQ(summary.entries.back()["target"], "t109");

  // Severe comes first here too, although the deny is earlier in the input. Members absent from a
  // record appear as null, and a numeric target stays a number.
  const AuditSummary few = summarize_audit(
      {Json::parse(R"({"verdict":"deny","target":1})"), Json::parse(R"({"verdict":"severe"})")});
  ASSERT_EQ(few.entries.size(), 2U);
  EXPECT_EQ(few.entries[0].dump(), R"({"target":null,"severity":null,"reason":null})");
  EXPECT_EQ(few.entries[1].dump(), R"({"target":1,"severity":null,"reason":null})");
}

TEST(AuditTest, UnreadableLogsAreEmpty) {
  TempFolder folder;
  EXPECT_TRUE(read_jsonl(folder / "missing.log").empty());
  // One byte that is invalid UTF-8 empties the result for the whole file, including the valid
  // object on the second line. A line that is merely not JSON costs just itself.
  EXPECT_TRUE(read_jsonl(folder.write("bad.log", "{\"a\":\"\xff\"}\n{}\n")).empty());
  EXPECT_EQ(read_jsonl(folder.write("ok.log", "{}\n1\n")).size(), 2U);
  EXPECT_EQ(summarize_audit_log(folder / "missing.log").total, 0U);
  // This uses the file written a few lines above, so the order of these statements matters.
  EXPECT_EQ(summarize_audit_log(folder / "bad.log").total, 0U);
  EXPECT_EQ(summarize_audit_log(folder / "ok.log").total, 2U);
}

TEST(ChildTextTest, DecodesAndKeepsTheFirst200000Characters) {
  TempFolder folder;
  // A UTF-16 little-endian byte order mark selects the decoding. The explicit length of 6 is
  // needed because the text contains zero bytes that would end a C string early.
  EXPECT_EQ(read_child_text(folder.write("b.log", std::string("\xFF\xFEh\0i\0", 6))), "hi");
  EXPECT_EQ(read_child_text(folder / "missing.log"), "");
  // The accented letter is character 200000 but takes two bytes, so the kept text is 200001 bytes
  // long. A limit counted in bytes would split it.
  const std::string long_text = std::string(199999, 'a') + "\xC3\xA9" + "TASK COMPLETE";
  EXPECT_EQ(read_child_text(folder.write("c.log", long_text)),
            std::string(199999, 'a') + "\xC3\xA9");
  // A long file cut inside a character still decodes as text.
  const std::string accents = std::string(1, 'a') + [] {
    std::string text;
    for (int i = 0; i < 300000; ++i) text += "\xC3\xA9";
    return text;
  }();
  // The single leading 'a' puts the two-byte letters at odd offsets, so a cut at an even byte
  // count lands in the middle of one.
  const std::string cut = read_child_text(folder.write("e.log", accents));
  EXPECT_EQ(cut.substr(0, 3), "a\xC3\xA9");
  EXPECT_EQ(base::codePointCount(cut), 200000u);
  std::string wide = "\xFF\xFE";
  // Four bytes form one surrogate pair, which becomes one code point and four bytes of UTF-8.
  // Counting UTF-16 units instead would stop after 100000 emoji.
  for (int i = 0; i < 250000; ++i) wide += std::string("\x3D\xD8\x00\xDE", 4);
  const std::string emoji = read_child_text(folder.write("f.log", wide));
  EXPECT_EQ(emoji.substr(0, 4), "\xF0\x9F\x98\x80");
  EXPECT_EQ(base::codePointCount(emoji), 200000u);
  // 50 MB of bytes that are no UTF-8: text all the same, cut to size.
  const std::string binary(50u << 20, '\x80');
  const std::string text = read_child_text(folder.write("d.log", binary));
  // A lone 0x80 is a continuation byte with nothing before it, so a raw copy of the input would
  // fail this check.
  EXPECT_TRUE(base::isValidUtf8(text));
  EXPECT_EQ(base::codePointCount(text), 200000u);
}

// Bookkeeping files of the run, dot directories and caches are left out at different depths:
// sub/task_input.txt and deep/__pycache__ go the same way as their top-level relatives.
TEST(PartitionFilesTest, OutputFilesOnly) {
  TempFolder folder;
  const auto partition = folder.folder("p");
  for (const char* name : {"task.md", "agent.log", "audit.log", "todo.json", ".agent_state.json",
                           "sub/task_input.txt", "B.txt", "a.txt", "sub/c.txt", ".git/x.txt",
                           "__pycache__/m.pyc", "deep/__pycache__/n.pyc"}) {
    folder.write(std::filesystem::path("p") / name, "x");
  }
  // An empty file is no output, so it is absent from the expected list.
  folder.write("p/empty.txt", "");
  folder.write("secret.key", "outside");
  // Links are not followed. The first would expose a file outside the partition, and the second
  // leads to the parent directory, from which the walk could come back into the partition.
  folder.link("p/key.txt", (folder / "secret.key").string());
  folder.link("p/up", "..");
  std::vector<std::string> files = collect_partition_files(partition);
  // Sorting makes the comparison independent of directory order. It compares bytes, so "B.txt"
  // precedes "a.txt".
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"B.txt", "a.txt", "sub/c.txt"}));
  EXPECT_TRUE(collect_partition_files(folder / "missing").empty());
}

TEST(ChildSummaryTest, LastAssistantWordOrFinishCall) {
  struct Case {
    const char* name;
    const char* checkpoint;
    const char* summary;
  };
  // The latest assistant message that carries a completion mark or a finish call decides, and user
  // messages are ignored. Finish arguments may be an object or JSON held in a string, and a
  // summary that is not text is given as its JSON, as in "[1]". A finish call without a usable
  // summary yields an empty result and does not fall back to an earlier mark.
  const Case cases[] = {
      {"task complete mark",
       R"([{"role":"assistant","content":"x [TASK_COMPLETE] old"},
           {"role":"assistant","content":"Done. [TASK_COMPLETE] wrote a.md "},
           {"role":"user","content":"[TASK_COMPLETE] not me"}])",
       "wrote a.md"},
      {"finish arguments as text",
       R"([{"role":"assistant","content":"","tool_calls":[
           {"function":{"name":"read_file","arguments":{}}},
           {"function":{"name":"finish","arguments":"{\"summary\":\"ok: a.md\"}"}}]}])",
       "ok: a.md"},
      {"finish summary of another type",
       R"([{"role":"assistant","tool_calls":[{"function":{"name":"finish","arguments":{"summary":[1]}}}]}])",
       "[1]"},
      {"finish without a summary stops the search",
       R"([{"role":"assistant","content":"[TASK_COMPLETE] earlier"},
           {"role":"assistant","tool_calls":[{"function":{"name":"finish","arguments":"nope"}}]}])",
       ""},
      {"no assistant", R"([{"role":"user","content":"[TASK_COMPLETE] x"}])", ""},
      {"not a message array", R"({"role":"assistant","content":"[TASK_COMPLETE] x"})", ""},
      {"not JSON", "[{", ""},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    EXPECT_EQ(child_summary(folder.write(".agent_state.json", c.checkpoint)), c.summary) << c.name;
  }
  TempFolder folder;
  EXPECT_EQ(child_summary(folder / ".agent_state.json"), "");
}

TEST(ChildSummaryTest, NamedFiles) {
  // Extensions match whatever their case, names keep their spelling, and a repeated name is listed
  // once at its first mention.
  EXPECT_EQ(named_files_in_summary("Wrote Report.MD and data.csv; see notes.txt, Report.MD"),
            (std::vector<std::string>{"Report.MD", "data.csv", "notes.txt"}));
  EXPECT_TRUE(named_files_in_summary("version 1.2, e.g. nothing").empty());
  // The directory part is dropped, and "exe" is not among the recognized extensions.
  EXPECT_EQ(named_files_in_summary("out/plot.PNG and run.exe"),
            (std::vector<std::string>{"plot.PNG"}));
}

class GradeTest : public ::testing::Test {
 protected:
  // Each call starts from a fresh outcome, so repeated grading in one test depends on the files
  // and arguments alone.
  ChildOutcome grade(int exit_code, std::uint64_t max_denies = 3) {
    ChildOutcome outcome;
    grade_child_exit(outcome, partition_, exit_code, max_denies);
    return outcome;
  }
  // A clean finish needs both halves: the completion line in the log and an assistant message in
  // the checkpoint to read the summary from.
  void finished(const char* summary) {
    folder_.write("p/agent.log", "step 1\n===== TASK COMPLETE =====\n");
    folder_.write("p/.agent_state.json",
                  Json::array({Json{{"role", "assistant"}, {"content", summary}}}).dump());
  }
  // Replaces the whole audit log, so an earlier severe record is gone after this call.
  void denies(int count) {
    std::string log;
    for (int i = 0; i < count; ++i) log += audit_line("deny", i);
    folder_.write("p/audit.log", log);
  }

  // This must be declared before partition_, whose initializer creates a directory inside it;
  // members are initialized in declaration order.
  TempFolder folder_;
  std::filesystem::path partition_ = folder_.folder("p");
};

TEST_F(GradeTest, ExitCodesAndLogs) {
  folder_.write("p/audit.log", audit_line("severe", 1));
  ChildOutcome broken = grade(53);
  EXPECT_EQ(broken.status, ChildStatus::severe);
  EXPECT_EQ(broken.reason, "severe_violation(sub-agent sandbox circuit broken, exit 53)");
  EXPECT_EQ(broken.audit.severe, 1U);

  // The load message sits at the end of a log of more than 5000 characters and is matched ignoring
  // case. It decides the grade even though an output file exists and the audit log still holds a
  // severe record.
  folder_.write("p/agent.log", std::string(5000, '.') + "Not enough ROOM to load");
  folder_.write("p/out.txt", "x");
  ChildOutcome room = grade(1);
  EXPECT_EQ(room.status, ChildStatus::load_failure);
  EXPECT_EQ(room.reason, "child_model_load_failure(exit 1)");

  // With a 300-character log and no load message, the output file makes the difference: while
  // out.txt exists this is an ordinary failure, and once it is removed the same exit code counts
  // as a load failure.
  folder_.write("p/agent.log", std::string(300, '.'));
  EXPECT_EQ(grade(2).status, ChildStatus::failed);
  EXPECT_EQ(grade(2).reason, "child_exit_2");
  std::filesystem::remove(partition_ / "out.txt");
  EXPECT_EQ(grade(2).status, ChildStatus::load_failure);
  EXPECT_EQ(grade(2).reason, "child_model_load_failure(exit 2)");
  // Still without output, a log of 4000 characters is no longer short enough to suggest that the
  // model failed to load.
  folder_.write("p/agent.log", std::string(4000, '.'));
  EXPECT_EQ(grade(-9).reason, "child_exit_-9");
}

TEST_F(GradeTest, CleanExits) {
  EXPECT_EQ(grade(0).reason, "no_task_complete(the sub-agent did not finish cleanly)");
  // The completion line starts after character 200000, beyond what is read from the log, so it
  // goes unnoticed.
  folder_.write("p/agent.log", std::string(200000, 'x') + "TASK COMPLETE");
  EXPECT_EQ(grade(0).reason, "no_task_complete(the sub-agent did not finish cleanly)");

  finished("[TASK_COMPLETE] Wrote Report.MD and data.csv; see notes.txt, Report.MD");
  folder_.write("p/audit.log", audit_line("severe", 1));
  // The named files are missing too, but the severe record is checked before them.
  EXPECT_EQ(grade(0).reason, "severe_violation(audit re-check found dangerous behaviour)");
  EXPECT_EQ(grade(0).status, ChildStatus::severe);
  denies(3);
  // Reaching the limit is enough: 3 denies against a limit of 3 fail, while the 2 written next
  // pass on to the file check.
  EXPECT_EQ(grade(0).reason, "too_many_denies(3)");
  denies(2);
  folder_.write("p/deep/DATA.CSV", "1,2");
  // data.csv is satisfied by deep/DATA.CSV, so a named file may lie at any depth and differ in
  // case. The other two are reported in the order in which the summary names them.
  EXPECT_EQ(grade(0).reason, "missing_artifacts(Report.MD, notes.txt)");
  EXPECT_EQ(grade(0, 0).reason, "too_many_denies(2)");

  finished("[TASK_COMPLETE] wrote report.md");
  folder_.write("p/out/report.md", "# r");
  folder_.write("p/B.txt", "b");
  ChildOutcome ok = grade(0);
  EXPECT_EQ(ok.status, ChildStatus::ok);
  EXPECT_EQ(ok.reason, "");
  EXPECT_EQ(ok.exit_code, 0);
  // The list also holds files the summary did not mention, including the one left from the
  // previous step.
  EXPECT_EQ(ok.files, (std::vector<std::string>{"B.txt", "deep/DATA.CSV", "out/report.md"}));
}

TEST_F(GradeTest, NamedFilesMustBeRealAndNotEmpty) {
  finished("[TASK_COMPLETE] wrote report.md");
  folder_.write("p/report.md", "");
  folder_.write("p/other.txt", "x");
  // The empty report.md does not satisfy the summary. other.txt keeps the partition from being
  // without output, so the reason names the missing file.
  EXPECT_EQ(grade(0).reason, "missing_artifacts(report.md)");
  std::filesystem::remove(partition_ / "report.md");
  folder_.write("outside/report.md", "secret");
  folder_.link("p/report.md", (folder_ / "outside/report.md").string());
  // A link to a real, non-empty file outside the partition does not count either.
  EXPECT_EQ(grade(0).reason, "missing_artifacts(report.md)");

  finished("[TASK_COMPLETE] nothing named");
  std::filesystem::remove(partition_ / "other.txt");
  // The link report.md is still there, but it is not an output file, so the partition counts as
  // empty.
  EXPECT_EQ(grade(0).reason, "no_artifacts(the partition directory holds no output files)");
}

}  // namespace
}  // namespace kavrik
