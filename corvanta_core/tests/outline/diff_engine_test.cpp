// The calls of a diff applied through the engine on a real app.db bring the
// model to the edited outline: rendering the new model gives the edited text.

#include <gtest/gtest.h>

#include <random>

#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/render.h"
#include "ops/engine_fixture.h"

namespace corvanta::testing {
namespace {

class DiffThroughEngine : public EngineTest {
 protected:
  // Merges the edited text against the engine's model, applies the calls as
  // one batch and answers the new model's outline in the same layout.
  std::string applyEdit(const std::string& text, OutlineLayout layout) {
    const AppModel base = _app->model();
    const OutlineEdit edit = mergeOutlineText(base, base, text);
    EXPECT_EQ(edit.problems, std::vector<std::string>{}) << text;
    EXPECT_EQ(edit.merge.conflicts, std::vector<std::string>{});
    const BatchResult result = _app->applyAll(edit.merge.ops, "outline edit");
    EXPECT_EQ(result.failedAt, std::nullopt) << result.results.back().text;
    return outline(_app->model(), layout);
  }
};

TEST_F(DiffThroughEngine, NewEntitiesWithTheirFieldsAndLines) {
  const std::string text =
      "app shop\n"
      "client [master] name*\n"
      "order [document] number:auto, date:date, lines->order_line\n"
      "order_line [line of order] description\n"
      "visit [log] date:datetime";
  EXPECT_EQ(applyEdit(text, OutlineLayout::Compact), text);
  EXPECT_EQ(outlineDiff(_app->model(), parseOutline(text)), std::vector<OpCall>{});
}

// Generated edits that add entities of every kind, some with line entities,
// written in either layout; each round starts from the model the last left.
TEST_F(DiffThroughEngine, GeneratedEditsInBothLayouts) {
  std::mt19937 random(7);
  const char* kinds[] = {"master", "document", "log"};
  for (int round = 0; round < 6; ++round) {
    const OutlineLayout layout = round % 2 ? OutlineLayout::Expanded : OutlineLayout::Compact;
    AppModel wanted = _app->model().clone();
    const int count = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) {
      const std::string name = "thing_" + std::to_string(round) + "_" + std::to_string(i);
      const char* kind = kinds[random() % 3];
      Entity entity(wanted.newId("e"), name, kind, "");
      if (std::string(kind) == "master") {
        Field field(wanted.newId("f"), "name", "text");
        field.required = true;
        entity.fields.push_back(field);
      } else if (std::string(kind) == "document") {
        entity.fields.emplace_back(wanted.newId("f"), "number", "auto_number");
        entity.fields.emplace_back(wanted.newId("f"), "date", "date");
        if (random() % 2) {
          Field lines(wanted.newId("f"), "lines", "lines");
          lines.target = name + "_line";
          entity.fields.push_back(lines);
          Entity line(wanted.newId("e"), name + "_line", "line", "", name);
          line.fields.emplace_back(wanted.newId("f"), "description", "text");
          wanted.entities.push_back(entity);
          wanted.entities.push_back(line);
          continue;
        }
      } else {
        entity.fields.emplace_back(wanted.newId("f"), "date", "datetime");
      }
      wanted.entities.push_back(entity);
    }
    const std::string text = outline(wanted, layout);
    SCOPED_TRACE(text);
    EXPECT_EQ(applyEdit(text, layout), text);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace corvanta::testing
