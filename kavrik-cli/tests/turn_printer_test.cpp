/*
 * Checks the exact text that turn events leave on the output and error streams, and when that text
 * is flushed. Single events go through a new printer from cli_event_printer, flush counts come
 * from direct calls of print_turn_event on a counting buffer, and sequences go through one shared
 * sink, because the line break before a status line depends on what was printed earlier.
 */
#include "kavrik_cli/turn_printer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kavrik::cli {
namespace {

struct Printed {
  std::string out;
  std::string err;
};

// Builds new streams and a new printer per call, so nothing an earlier event printed can affect
// the result.
Printed print(TurnEvent::Variant event) {
  std::ostringstream out;
  std::ostringstream err;
  cli_event_printer(out, err)(TurnEvent{std::move(event)});
  return Printed{out.str(), err.str()};
}

TEST(TurnPrinterTest, PrintsTheFiveKindsItKnows) {
  struct Case {
    TurnEvent::Variant event;
    std::string out;
    std::string err;
  };
  // The expected line has "phase" before "items", the order of insertion here; a Json that sorted
  // its keys would fail the comparison.
  base::Json phase = base::Json::object();
  phase["phase"] = "plan";
  phase["items"] = base::Json::array({1, "two"});
  const Case cases[] = {
      {TurnEvent::Thinking{"hmm"}, "\x1b[2mhmm\x1b[0m", ""},
      {TurnEvent::Text{"Hello, "}, "Hello, ", ""},
      {TurnEvent::Line{"===== TASK COMPLETE ====="}, "===== TASK COMPLETE =====\n", ""},
      {TurnEvent::DispatchProgress{phase},
       "@@DISPATCH@@{\"phase\":\"plan\",\"items\":[1,\"two\"]}\n", ""},
      {TurnEvent::Error{"model server gone"}, "", "[error] model server gone\n"},
  };
  for (const Case& c : cases) {
    const Printed printed = print(c.event);
    EXPECT_EQ(printed.out, c.out) << c.event.index();
    EXPECT_EQ(printed.err, c.err) << c.event.index();
  }
}

TEST(TurnPrinterTest, OtherEventsPrintNothing) {
  // Some of these carry values, such as the summary "done", so their silence is not just the
  // result of an empty payload.
  const TurnEvent::Variant quiet[] = {
      TurnEvent::ToolCallStarted{},
      TurnEvent::Egress{},
      TurnEvent::ToolCallDone{"run_bash", "ok", base::Json::object(), false},
      TurnEvent::Context{},
      TurnEvent::Usage{},
      TurnEvent::Compacted{10, 4, 1},
      TurnEvent::TaskComplete{"done"},
      TurnEvent::TurnLimit{},
  };
  for (const TurnEvent::Variant& event : quiet) {
    const Printed printed = print(event);
    EXPECT_EQ(printed.out, "") << event.index();
    EXPECT_EQ(printed.err, "") << event.index();
  }
}

// A stream that counts flushes, to show that streamed pieces are not held
// back in a buffer.
class FlushCounter : public std::stringbuf {
 public:
  int flushes = 0;

 protected:
  // std::ostream::flush reaches this override through pubsync. Returning 0 reports success; -1
  // would set badbit on the stream and stop later output.
  int sync() override {
    ++flushes;
    return 0;
  }
};

TEST(TurnPrinterTest, ReplyAndThinkingPiecesAreFlushedAtOnce) {
  FlushCounter buffer;
  std::ostream out(&buffer);
  std::ostringstream err;
  print_turn_event(TurnEvent{TurnEvent::Text{"a"}}, out, err);
  print_turn_event(TurnEvent{TurnEvent::Thinking{"b"}}, out, err);
  // The count is exact: one flush for the text and one for the whole thinking piece, its escape
  // codes included.
  EXPECT_EQ(buffer.flushes, 2);
  EXPECT_EQ(buffer.str(), "a\x1b[2mb\x1b[0m");
}

TEST(TurnPrinterTest, EachLineIsFlushed) {
  FlushCounter buffer;
  std::ostream out(&buffer);
  FlushCounter err_buffer;
  std::ostream err(&err_buffer);
  print_turn_event(TurnEvent{TurnEvent::Line{"[ctx: 1/2 = 50%]"}}, out, err);
  print_turn_event(TurnEvent{TurnEvent::DispatchProgress{base::Json::object()}}, out, err);
  print_turn_event(TurnEvent{TurnEvent::Error{"gone"}}, out, err);
  // The status line and the progress line go to out, the error to err, hence 2 and 1.
  EXPECT_EQ(buffer.flushes, 2);
  EXPECT_EQ(err_buffer.flushes, 1);
}

// A reply that streams without a final line break does not run into the
// status line after it.
TEST(TurnPrinterTest, AStatusLineStartsOnALineOfItsOwn) {
  struct Case {
    std::vector<TurnEvent::Variant> events;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{TurnEvent::Text{"buy "}, TurnEvent::Text{"milk."}, TurnEvent::Line{"[ctx: 1/2 = 50%]"}},
       "buy milk.\n[ctx: 1/2 = 50%]\n"},
      {{TurnEvent::Text{"done\n"}, TurnEvent::Line{"[ctx]"}}, "done\n[ctx]\n"},
      {{TurnEvent::Thinking{"hmm"}, TurnEvent::DispatchProgress{base::Json::object()}},
       "\x1b[2mhmm\x1b[0m\n@@DISPATCH@@{}\n"},
      {{TurnEvent::Text{"a"}, TurnEvent::Text{""}, TurnEvent::Line{"x"}, TurnEvent::Line{"y"}},
       "a\nx\ny\n"},
      {{TurnEvent::Line{"x"}, TurnEvent::Usage{}, TurnEvent::Line{"y"}}, "x\ny\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    // The sink has to see the whole sequence. With "a", "", "x", "y", the empty piece must not
    // hide that "a" left its line open: "x" gets a break before it, "y" does not.
    const TurnEventSink sink = cli_event_printer(out, err);
    for (const TurnEvent::Variant& event : c.events) sink(TurnEvent{event});
    EXPECT_EQ(out.str(), c.out);
  }
}

}  // namespace
}  // namespace kavrik::cli
