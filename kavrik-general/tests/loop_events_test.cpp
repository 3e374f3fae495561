/*
 * Checks how the events of an agent turn become the records that the web page receives. Each event
 * is emitted into a new hub, and what a subscriber then polls is compared as compact JSON text, so
 * key order counts too. The one-line summary of parallel work is also tested on its own, with
 * incomplete and wrongly typed records.
 */
#include "kavrik_general/events/loop_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik::general {
namespace {

// The events one turn event publishes, each as {"type", "data"} text.
std::vector<std::string> published(TurnEvent::Variant event) {
  auto hub = WebEventHub::make();
  // The receiver must exist before the event is emitted, since the poll below is the only way the
  // test sees it.
  auto receiver = hub->subscribe();
  emit_loop_event(*hub, TurnEvent{std::move(event)});
  std::vector<std::string> out;
  for (const auto& record : receiver->poll().events) {
    // The first 6 characters are the "data: " prefix of the stream format; the rest is the JSON
    // object.
    base::Json object = base::parseJson(std::string_view(record->wire).substr(6));
    // The id is dropped so that the expected texts need not carry it.
    object.erase("id");
    out.push_back(base::dumpCompact(object));
  }
  return out;
}

TurnEvent::Variant tool_started(std::string name, base::Json arguments) {
  return TurnEvent::ToolCallStarted{
      ToolCall{FunctionCall{std::move(name), std::move(arguments)}, {}}};
}

// An empty `expected` means that the event publishes nothing at all.
struct MappingCase {
  const char* what;
  TurnEvent::Variant event;
  std::vector<std::string> expected;
};

TEST(EmitLoopEvent, MapsEveryTurnEvent) {
  const std::string long_output(200, 'o');
  // 90 two-byte characters: the summary keeps 80 of them whole.
  std::string wide;
  for (int i = 0; i < 90; ++i) wide += "\xC3\xA9";
  // Context trace lines, egress and usage give no record. The percentage is 50 of 200 = 25, is
  // held at 100 when 300 of 200 are used, and is 0 for a total of 0, which avoids a division by
  // zero. A final answer gives its trimmed text and then the closing note, or just the note when
  // it is blank.
  const std::vector<MappingCase> cases = {
      {"thinking", TurnEvent::Thinking{"hmm"}, {R"({"type":"think","data":"hmm"})"}},
      {"answer text", TurnEvent::Text{"Hel"}, {R"({"type":"tok","data":"Hel"})"}},
      {"log line", TurnEvent::Line{"[step] go"}, {R"({"type":"log","data":"[step] go"})"}},
      {"context trace line", TurnEvent::Line{"[ctx: 10/100]"}, {}},
      {"other [ctx line", TurnEvent::Line{"[ctx2] x"}, {R"({"type":"log","data":"[ctx2] x"})"}},
      {"tool started",
       tool_started("read_file", base::Json{{"path", "a.txt"}}),
       {R"({"type":"dispatch","data":{"kind":"read_file","name":"{\"path\":\"a.txt\"}","args":{"path":"a.txt"}}})"}},
      {"tool started, long arguments cut by characters",
       tool_started("write", base::Json{{"t", wide}}),
       {R"({"type":"dispatch","data":{"kind":"write","name":"{\"t\":\")" +
        [&] {
          // The summary is cut at 80 characters, not bytes. The opening {"t":" takes 6 of them,
          // which leaves 74 two-byte characters, while the full arguments still follow in `args`.
          std::string cut;
          for (int i = 0; i < 74; ++i) cut += "\xC3\xA9";
          return cut;
        }() +
        R"(","args":{"t":")" + wide + R"("}}})"}},
      {"egress", TurnEvent::Egress{{EgressEntry{"example.com", "web_fetch", false}}}, {}},
      {"tool done, output cut to 160",
       TurnEvent::ToolCallDone{"bash", long_output, base::Json{{"cmd", "ls"}}, true},
       {R"({"type":"tool_done","data":{"name":"bash","args":{"cmd":"ls"},"blocked":true,"output":")" +
        std::string(160, 'o') + R"("}})"}},
      {"context use",
       TurnEvent::Context{{}, 50, 200},
       {R"({"type":"ctx","data":{"used":50,"total":200,"pct":25}})"}},
      {"context of size 0",
       TurnEvent::Context{{}, 50, 0},
       {R"({"type":"ctx","data":{"used":50,"total":0,"pct":0}})"}},
      {"context overfull",
       TurnEvent::Context{{}, 300, 200},
       {R"({"type":"ctx","data":{"used":300,"total":200,"pct":100}})"}},
      {"usage", TurnEvent::Usage{{}, 3, 100}, {}},
      {"compacted",
       TurnEvent::Compacted{41, 9, 2},
       {"{\"type\":\"note\",\"data\":\"[context compacted: level 2, 41 \xE2\x86\x92 9]\"}"}},
      {"final answer trimmed",
       TurnEvent::TaskComplete{"  done \n"},
       {R"({"type":"tok","data":"\n\ndone"})",
        R"({"type":"note","data":"===== TASK COMPLETE ====="})"}},
      {"blank final answer",
       TurnEvent::TaskComplete{" \n\t"},
       {R"({"type":"note","data":"===== TASK COMPLETE ====="})"}},
      {"iteration limit",
       TurnEvent::TurnLimit{},
       {R"({"type":"note","data":"===== MAX ITERATIONS ====="})"}},
      {"parallel start",
       TurnEvent::DispatchProgress{base::Json{{"phase", "start"}, {"total", 5}}},
       {R"({"type":"dispatch","data":{"kind":"parallel","name":"start total=5 max_parallel=null","event":{"phase":"start","total":5}}})"}},
      {"loop error", TurnEvent::Error{"boom"}, {R"({"type":"note","data":"[error] boom"})"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(published(c.event), c.expected) << c.what;
  }
}

TEST(ParallelSummary, FormsOfTheDispatchRecord) {
  // The phases start and done have their own forms; another or no phase falls back to status,
  // index and task. Numbers and quoted strings are printed as JSON, and a missing one as null. A
  // status or task that is not a string becomes empty, so even an array gives " #null ".
  const std::vector<std::pair<base::Json, std::string>> cases = {
      {base::Json{{"phase", "start"}, {"total", 5}, {"max_parallel", 2}},
       "start total=5 max_parallel=2"},
      {base::Json{{"phase", "done"}, {"ok", 3}, {"failed", "x"}}, "done ok=3 failed=\"x\""},
      {base::Json{{"status", "running"}, {"index", 2}, {"task", "fix a"}}, "running #2 fix a"},
      {base::Json{{"status", 7}, {"task", true}}, " #null "},
      {base::Json{{"phase", "other"}, {"status", "ok"}, {"index", "1"}}, "ok #\"1\" "},
      {base::Json::array({1}), " #null "},
  };
  for (const auto& [record, expected] : cases) {
    EXPECT_EQ(parallel_summary(record), expected) << record.dump();
  }
}

}  // namespace
}  // namespace kavrik::general
