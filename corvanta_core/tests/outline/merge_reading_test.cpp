// The merge against the model's changes made once, which keep the base as
// the reader reads it: every edit merges to the calls that a diff of the
// whole edited outline against the base makes.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/render.h"
#include "model_generator.h"
#include "outline/diff_support.h"
#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using Names = std::vector<std::string>;

std::string replacedOnce(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct ReadingCase {
  const char* what;
  // The edit made to the model whose outline is then typed.
  std::function<void(AppModel&)> edit;
  // Then made to that outline's text.
  std::vector<std::pair<std::string, std::string>> typed;
};

// The edited outline of `base` in the layout.
std::string editedText(const AppModel& base, const ReadingCase& c, OutlineLayout layout) {
  AppModel edited = base.clone();
  if (c.edit) c.edit(edited);
  std::string text = outline(edited, layout);
  for (const auto& [from, to] : c.typed) text = replacedOnce(text, from, to);
  return text;
}

// Lines inserted, removed and renamed, entities moved, added, renamed and
// removed, formulas and notes changed, in both layouts: the merge's calls
// are those of the whole edited outline diffed against the base.
TEST(OutlineMergeReading, MergesAsTheWholeOutlineDiffs) {
  const AppModel base = testing::shopModel();
  const AppModel current = [&] {
    AppModel model = base.clone();
    model.entity("payment")->note = "changed meanwhile";
    return model;
  }();
  const ModelChanges theirs(base, current);
  const ReadingCase cases[] = {
      {"nothing typed", nullptr, {}},
      {"a field added to a line", nullptr, {{"price:money\n", "price:money, size:integer\n"}}},
      {"a field renamed", nullptr, {{"qty:integer", "count:integer"}}},
      {"a formula changed", nullptr, {{"qty * price", "qty * price * 2"}}},
      {"a field made required", nullptr, {{"region->region", "region->region*"}}},
      {"a note line inserted",
       nullptr,
       {{"customer [master]", "# the people who buy\ncustomer [master]"}}},
      {"a rule removed", [](AppModel& m) { m.entity("invoice")->rules.clear(); }, {}},
      {"an entity removed", [](AppModel& m) { m.entities.erase(m.entities.begin() + 2); }, {}},
      {"the entities moved",
       [](AppModel& m) {
         std::rotate(m.entities.begin(), m.entities.begin() + 2, m.entities.end());
       },
       {}},
      {"an entity renamed", [](AppModel& m) { m.entity("region")->name = "area"; }, {}},
      {"an entity added",
       [](AppModel& m) {
         Entity copy = *m.entity("product");
         copy.id = "e99";
         copy.name = "service";
         copy.label = "Service";
         m.entities.push_back(std::move(copy));
       },
       {}},
      {"an automation's steps cut",
       [](AppModel& m) { m.entity("invoice")->automations.front().steps.resize(1); },
       {}},
      {"the note of a field changed",
       [](AppModel& m) { m.entity("customer")->field("tier")->note = "the level"; },
       {}},
  };
  for (const ReadingCase& c : cases) {
    for (const OutlineLayout layout : {OutlineLayout::Compact, OutlineLayout::Expanded}) {
      SCOPED_TRACE(std::string(c.what) +
                   (layout == OutlineLayout::Compact ? ", compact" : ", expanded"));
      const ParsedOutline parsed = parseOutline(editedText(base, c, layout));
      ASSERT_EQ(parsed.errors, Names{});
      const OutlineMerge merge = outlineMerge(base, theirs, parsed);
      EXPECT_EQ(merge.ops, outlineDiff(base, parsed));
      EXPECT_EQ(merge.conflicts, outlineMerge(base, current, parsed).conflicts);
    }
  }
}

// The model changed twice while the base stayed: the second changes share
// the first's reading of the base and merge as changes made anew; changes
// of another base make their own reading.
TEST(OutlineMergeReading, ChangesOfTheSameBaseShareItsReading) {
  const AppModel base = testing::shopModel();
  AppModel current = base.clone();
  const ModelChanges first(base, current);
  current.entity("payment")->note = "changed meanwhile";
  const ModelChanges second(base, current, first);
  EXPECT_EQ(second.baseReading(), first.baseReading());
  EXPECT_EQ(second.paths(), ModelChanges(base, current).paths());
  EXPECT_NE(second.paths(), first.paths());
  const ParsedOutline parsed =
      parseOutline(replacedOnce(outline(base), "qty:integer", "count:integer"));
  ASSERT_EQ(parsed.errors, Names{});
  const OutlineMerge merge = outlineMerge(base, second, parsed);
  EXPECT_EQ(merge.ops, outlineDiff(base, parsed));
  EXPECT_EQ(merge.conflicts, outlineMerge(base, current, parsed).conflicts);

  const AppModel other = base.clone();
  const ModelChanges ofOther(other, current, first);
  ASSERT_NE(ofOther.baseReading(), nullptr);
  EXPECT_NE(ofOther.baseReading(), first.baseReading());
  EXPECT_EQ(&ofOther.baseReading()->model, &other);
}

// Generated models, a few entities changed and the entities turned round:
// the merge with the changes made once gives the whole outline's calls.
TEST(OutlineMergeReading, GeneratedModelsMergeAsTheyDiff) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const AppModel base = outline_testing::generatedModel(seed);
    const ModelChanges theirs(base, base);
    AppModel edited = base.clone();
    if (edited.entities.size() > 2) {
      Entity& entity = edited.entities[seed % edited.entities.size()];
      entity.note = "changed " + std::to_string(seed);
      if (!entity.fields.empty() && seed % 2 == 0) entity.fields.pop_back();
      std::rotate(edited.entities.begin(), edited.entities.begin() + 1, edited.entities.end());
    }
    const ParsedOutline parsed = parseOutline(outline(edited));
    ASSERT_EQ(parsed.errors, Names{});
    EXPECT_EQ(outlineMerge(base, theirs, parsed).ops, outlineDiff(base, parsed));
  }
}

// The reading finds every entity of the shop unchanged, and the expanded
// layout reads each entity as the compact one does: an edit in either
// layout passes over the entities it leaves as they were.
TEST(OutlineMergeReading, ReadsEveryUnchangedEntityInEitherLayout) {
  const AppModel base = testing::shopModel();
  const detail::BaseReading reading(base);
  ASSERT_EQ(reading.unchanged.size(), base.entities.size());
  const ParsedOutline expanded = parseOutline(outline(base, OutlineLayout::Expanded));
  for (std::size_t i = 0; i < base.entities.size(); ++i) {
    SCOPED_TRACE(base.entities[i].name);
    ASSERT_NE(reading.unchanged[i], nullptr);
    EXPECT_EQ(reading.unchanged[i]->name, base.entities[i].name);
    const OutlineEntity* same = expanded.entity(base.entities[i].name);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(*same, *reading.unchanged[i]);
  }
}

// Changes made from one model and a merge handed another: the other's
// entities are compared with it, not taken as the first's reading says.
TEST(OutlineMergeReading, AMergeAgainstAnotherModelComparesItsEntities) {
  const AppModel base = testing::shopModel();
  const ModelChanges theirs(base, base);
  AppModel other = base.clone();
  other.entity("product")->field("price")->type = FieldType::Decimal;
  const ParsedOutline parsed = parseOutline(outline(base));
  const std::vector<OpCall> ops = outlineMerge(other, theirs, parsed).ops;
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops, outlineDiff(other, parsed));
}

}  // namespace
}  // namespace corvanta
