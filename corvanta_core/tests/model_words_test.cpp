// The kinds of automations, steps and summaries are read from their stored
// words and written back as the same words; a word this version does not
// know is kept as it stood.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "corvanta_core/model.h"

namespace corvanta {
namespace {

using base::Json;

std::string wordsJsonText(const Json& json) { return base::dumpCompact(json); }

// The word goes in without escaping, so it must hold no quote or backslash. The text has no spaces
// because it is compared as it stands with the compact dump of what was read.
std::string stepJson(std::string_view action) {
  return R"({"action":")" + std::string(action) + R"("})";
}

std::string automationJson(std::string_view on) {
  return R"({"id":"a1","name":"nudge","on":")" + std::string(on) + R"(","steps":[]})";
}

// Only the three words vary. The other keys are fixed, in the order that the written summary is
// expected to have, since the comparison is made on text.
std::string summaryJson(std::string_view fn, std::string_view period, std::string_view chart) {
  return R"({"name":"s","entity":"e1","fn":")" + std::string(fn) +
         R"(","result":"integer","group_by":"f2","period":")" + std::string(period) +
         R"(","chart":")" + std::string(chart) + R"("})";
}

// Every word of E, read through `read` from the JSON that `stored` makes,
// gives its enumerator and is written back byte for byte.
template <typename E, typename Stored, typename Read>
void expectEveryWordRoundTrips(Stored stored, Read read) {
  const auto& words = WordsOf<E>::kWords;
  // The index serves as the enumerator's value too, so the word table must follow the order of the
  // enum. Swapping two words in the table alone would fail the id check for both.
  for (std::size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(words[i]);
    const std::string text = stored(words[i]);
    // The reader returns the word it found together with the JSON written back from the same
    // object, so one pass checks both directions.
    const auto [word, written] = read(Json::parse(text));
    EXPECT_EQ(word.id(), static_cast<E>(i));
    EXPECT_TRUE(word.isKnown());
    EXPECT_EQ(word.text(), words[i]);
    // The whole text is compared, not just the word, so a key that is added, lost or moved on
    // writing fails here as well.
    EXPECT_EQ(written, text);
  }
}

TEST(ModelWordsTest, StepActionsRoundTrip) {
  expectEveryWordRoundTrips<StepAction>(stepJson, [](const Json& json) {
    const AutomationStep step = AutomationStep::fromJson(json);
    // The pair holds its own copy of the word, because the step it came from is gone once the
    // lambda returns.
    return std::pair{step.action, wordsJsonText(step.toJson())};
  });
}

TEST(ModelWordsTest, AutomationEventsRoundTrip) {
  expectEveryWordRoundTrips<AutomationEvent>(automationJson, [](const Json& json) {
    const Automation automation = Automation::fromJson(json);
    return std::pair{automation.on, wordsJsonText(automation.toJson())};
  });
}

TEST(ModelWordsTest, SummaryFunctionsChartsAndPeriodsRoundTrip) {
  // One word varies at a time while the other two stay at known values, so a failure belongs to
  // the kind being walked through.
  expectEveryWordRoundTrips<SummaryFn>(
      [](std::string_view fn) { return summaryJson(fn, "month", "bar"); },
      [](const Json& json) {
        const Summary summary = Summary::fromJson(json);
        return std::pair{summary.fn, wordsJsonText(summary.toJson())};
      });
  expectEveryWordRoundTrips<ChartKind>(
      [](std::string_view chart) { return summaryJson("count", "month", chart); },
      [](const Json& json) {
        const Summary summary = Summary::fromJson(json);
        return std::pair{summary.chart, wordsJsonText(summary.toJson())};
      });
  expectEveryWordRoundTrips<SummaryPeriod>(
      [](std::string_view period) { return summaryJson("count", period, "bar"); },
      [](const Json& json) {
        const Summary summary = Summary::fromJson(json);
        // The period is optional, and reading through it is only defined when it is set. The JSON
        // made here carries one in every round.
        return std::pair{*summary.period, wordsJsonText(summary.toJson())};
      });
}

TEST(ModelWordsTest, UnknownWordsAreKeptAsTheyStood) {
  const std::string step = stepJson("archive");
  const AutomationStep readStep = AutomationStep::fromJson(Json::parse(step));
  EXPECT_EQ(readStep.action, StepAction::Unknown);
  EXPECT_EQ(readStep.action.text(), "archive");
  EXPECT_EQ(wordsJsonText(readStep.toJson()), step);

  const std::string automation = automationJson("deleted");
  const Automation readAutomation = Automation::fromJson(Json::parse(automation));
  EXPECT_EQ(readAutomation.on, AutomationEvent::Unknown);
  EXPECT_EQ(readAutomation.on.text(), "deleted");
  EXPECT_EQ(wordsJsonText(readAutomation.toJson()), automation);

  // All three words are unknown at once, which shows that each keeps its own text and none spoils
  // the reading of the others.
  const std::string summary = summaryJson("median", "hour", "donut");
  const Summary readSummary = Summary::fromJson(Json::parse(summary));
  EXPECT_EQ(readSummary.fn, SummaryFn::Unknown);
  EXPECT_EQ(readSummary.fn.text(), "median");
  // An unknown period is still a period that is present. It must not turn into an empty optional,
  // which would drop the word on writing.
  EXPECT_EQ(*readSummary.period, SummaryPeriod::Unknown);
  EXPECT_EQ(readSummary.period->text(), "hour");
  EXPECT_EQ(readSummary.chart, ChartKind::Unknown);
  EXPECT_EQ(readSummary.chart.text(), "donut");
  EXPECT_EQ(wordsJsonText(readSummary.toJson()), summary);
}

TEST(ModelWordsTest, WordsDifferByCaseAndSpace) {
  // Matching is exact, with no trimming and no folding of case. The empty text is an unknown word
  // as well, and it is kept as empty text.
  for (const char* text : {"Update", "update ", "", "UPDATE"}) {
    SCOPED_TRACE(text);
    const AutomationStep step(text);
    EXPECT_EQ(step.action, StepAction::Unknown);
    EXPECT_EQ(step.action.text(), text);
  }
  // The constructor also takes the event as text, and an unmatched word gives Unknown instead of
  // an error.
  EXPECT_EQ(Automation("a1", "n", "Created").on, AutomationEvent::Unknown);
  EXPECT_EQ(ChartWord::fromText("Bar"), ChartKind::Unknown);
}

TEST(ModelWordsTest, NewSummaryAndStepDefaults) {
  const Summary summary;
  EXPECT_EQ(summary.chart, ChartKind::Number);
  EXPECT_FALSE(summary.period.has_value());
  // Only the action is written for a bare step; members that were not set leave no keys behind.
  EXPECT_EQ(AutomationStep(StepAction::Wait).toJson(), Json::parse(R"({"action":"wait"})"));
  EXPECT_EQ(Automation("a1", "n", AutomationEvent::EnteredState).on.text(), "entered_state");
}

}  // namespace
}  // namespace corvanta
