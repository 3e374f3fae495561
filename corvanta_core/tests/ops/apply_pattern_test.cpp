/*
 * Expands named patterns into batches of operations and applies them to a real engine, then reads
 * the resulting model. The first test builds each pattern from nothing, and the second applies one
 * pattern twice and expects the model to stay the same.
 */
#include <gtest/gtest.h>

#include "corvanta_core/outline/describe.h"
#include "corvanta_core/patterns.h"
#include "engine_fixture.h"

namespace corvanta::testing {
namespace {

class ApplyPatternTest : public EngineTest {};

TEST_F(ApplyPatternTest, EveryPatternBuildsThroughTheOperations) {
  // All patterns are built into the same model, one after another, so the prefix with the
  // pattern's name keeps their entities apart.
  for (std::string_view pattern : kPatternNames) {
    SCOPED_TRACE(pattern);
    const std::string name = "p_" + std::string(pattern);
    const BatchResult result = _app->applyAll(expandPattern(pattern, name, false));
    // The failed position is an index into the results, which gives the message of the operation
    // that stopped the batch.
    ASSERT_FALSE(result.failedAt.has_value()) << result.results.at(*result.failedAt).text;
  }
  const Entity& document = *_app->model().entity("p_document");
  EXPECT_EQ(describeField(document, *document.field("total")),
            "p_document.total: money = sum(lines.amount)");
  EXPECT_EQ(describeField(document, *document.field("status")),
            "p_document.status: draft > confirmed > done");
  const Entity& task = *_app->model().entity("p_task");
  EXPECT_EQ(task.title, "title");
}

TEST_F(ApplyPatternTest, APatternOnAnExistingEntityOnlyAddsWhatIsMissing) {
  ASSERT_FALSE(_app->applyAll(expandPattern("task", "job", false)).failedAt.has_value());
  const std::string before = _app->model().toJsonText();
  const BatchResult again = _app->applyAll(expandPattern("task", "job", true));
  ASSERT_FALSE(again.failedAt.has_value()) << again.results.at(*again.failedAt).text;
  // Comparing the whole JSON text also catches a field added twice or an id that changed.
  EXPECT_EQ(_app->model().toJsonText(), before);
}

}  // namespace
}  // namespace corvanta::testing
