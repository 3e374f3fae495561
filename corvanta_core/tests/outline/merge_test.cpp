/*
 * Checks outlineMerge, which sets an edited outline of a base model against a current model that
 * has moved on meanwhile, and touchedPaths, which names what a call changes. The table tests edit
 * the shop model's outline as text, parse it and compare the conflicts with a list written by
 * hand. The last test does the same on generated models, where wholeModelConflicts works out the
 * expected conflicts by comparing every pair of paths. A conflict is a path that calls from both
 * sides touch, given without its "#note" or ".*" end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/render.h"
#include "model_generator.h"
#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using Names = std::vector<std::string>;

// Replaces only the first place where `from` stands. A `from` that is not in the text fails the
// test but returns the text unchanged, so a case whose snippet no longer matches the outline is
// reported. It uses EXPECT because gtest's ASSERT macros work only in functions returning void.
std::string mergeReplaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The shop model with the customer's link to its region gone and the
// customer entity itself gone, as another writer would leave them.
AppModel withoutRegionLink() {
  AppModel model = testing::shopModel();
  std::vector<Field>& fields = model.entity("customer")->fields;
  // Counts on the fixture's field order: name, email, phone, then region at index 3, as the
  // customer's outline line in the test below shows.
  fields.erase(fields.begin() + 3);
  return model;
}

AppModel withoutCustomer() {
  AppModel model = testing::shopModel();
  // Counts on the customer being the second entity of the fixture.
  model.entities.erase(model.entities.begin() + 1);
  return model;
}

// The edits are replacements made in order on the outline of the base, and `conflicts` lists the
// expected paths in the order the merge must give them.
struct MergeCase {
  const char* what;
  AppModel current;
  std::vector<std::pair<std::string, std::string>> edits;
  Names conflicts;
};

TEST(OutlineMerge, Conflicts) {
  const AppModel base = testing::shopModel();
  AppModel tierNote = testing::shopModel();
  tierNote.entity("customer")->field("tier")->note = "set by the agent";
  AppModel newOptions = testing::shopModel();
  newOptions.entity("customer")->field("tier")->options = {{"gold", "silver", "bronze"}};
  // The whole line with its line break, so that replacing it with nothing leaves no blank line
  // behind, and putting text before it adds a note line above.
  const std::string customerHead =
      "customer [master] name*, email:email, phone:phone, region->region, tier[gold|silver]\n";
  // A note and the thing it belongs to are separate paths, so noting tier while the app changes
  // its options is no conflict, but two notes on tier are. When one side removes the entity and
  // the other changes a field, the conflict names the field, the narrower of the two.
  const MergeCase cases[] = {
      {"base equals current", base, {{customerHead, ""}}, {}},
      {"no edit, app changed a field", newOptions, {}, {}},
      {"edit removes the entity, app changed a field",
       withoutRegionLink(),
       {{customerHead, ""}},
       {"customer.region"}},
      {"edit changes the field, app removed the entity",
       withoutCustomer(),
       {{"region->region", "region->region*"}},
       {"customer.region"}},
      {"both removed the entity", withoutCustomer(), {{customerHead, ""}}, {"customer"}},
      {"edit notes a field the app changed",
       newOptions,
       {{customerHead, "# tier: the level\n" + customerHead}},
       {}},
      {"both change the same field",
       newOptions,
       {{"tier[gold|silver]", "tier[gold]"}},
       {"customer.tier"}},
      {"both note the same field",
       tierNote,
       {{customerHead, "# tier: the level\n" + customerHead}},
       {"customer.tier"}},
      {"unrelated parts", newOptions, {{"price:money\n", "price:decimal\n"}}, {}},
  };
  for (const MergeCase& c : cases) {
    std::string text = outline(base);
    for (const auto& [from, to] : c.edits) text = mergeReplaced(text, from, to);
    const ParsedOutline parsed = parseOutline(text);
    // A case that does not parse cleanly ends the test here, as its conflicts would say nothing
    // about the merge.
    ASSERT_EQ(parsed.errors, Names{}) << c.what;
    const OutlineMerge merge = outlineMerge(base, c.current, parsed);
    EXPECT_EQ(merge.conflicts, c.conflicts) << c.what;
    // The calls are those of the edit against the base, conflicts or not: the merge reports a
    // conflict without dropping the call.
    EXPECT_EQ(merge.ops, outlineDiff(base, parsed)) << c.what;
  }
}

// Changes made meanwhile inside entities, to the app's note or to the
// summaries, and a field renamed meanwhile: the conflicts are those of the
// whole models' outlines.
TEST(OutlineMerge, ConflictsWithChangesInsideEntities) {
  const AppModel base = testing::shopModel();
  // Each change is made on its own clone, so the base stays as it was and every model differs from
  // it only by what its lambda does.
  auto changed = [&](auto change) {
    AppModel model = base.clone();
    change(model);
    return model;
  };
  const AppModel ruleMessage =
      changed([](AppModel& m) { m.entity("invoice")->rules.front().message = "lines first"; });
  const AppModel lineQty = changed(
      [](AppModel& m) { m.entity("invoice_line")->field("qty")->type = FieldType::Decimal; });
  const AppModel appNote = changed([](AppModel& m) { m.note = "the shop's books"; });
  const AppModel revenue = changed([](AppModel& m) { m.summaries.front().note = "by the month"; });
  // The edit still writes to tier, and both a rename and a removal count the old name among their
  // paths, so the conflict stands under the old name.
  const AppModel tierRenamed =
      changed([](AppModel& m) { m.entity("customer")->field("tier")->name = "level"; });
  const AppModel twoEntities = changed([](AppModel& m) {
    m.entity("region")->note = "where customers live";
    m.entity("payment")->field("amount")->required = true;
  });
  const std::string rule = "else \"an invoice needs at least one line\"";
  // Since only the first match is replaced, the text for payment's amount runs on into "summary"
  // to pick the amount that stands right before the summaries.
  const MergeCase cases[] = {
      {"another part of the entity", ruleMessage, {{"qty * price", "qty * price * 1"}}, {}},
      {"the same rule", ruleMessage, {{rule, "else \"no lines\""}}, {"invoice.has_lines"}},
      {"the same field of a line entity",
       lineQty,
       {{"qty:integer", "qty:decimal"}},
       {"invoice_line.qty"}},
      {"a field of the parent of a changed line entity",
       lineQty,
       {{"customer->customer*", "customer->customer"}},
       {}},
      {"both note the app", appNote, {{"app shop\n", "app shop\n# books\n\n"}}, {"app"}},
      {"the same summary",
       revenue,
       {{"summary revenue:", "# by the year\nsummary revenue:"}},
       {"summary.revenue"}},
      {"a field renamed meanwhile",
       tierRenamed,
       {{"tier[gold|silver]", "tier[gold]"}},
       {"customer.tier"}},
      {"one of two changed entities",
       twoEntities,
       {{"amount:money\nsummary", "amount:decimal\nsummary"}},
       {"payment.amount"}},
  };
  for (const MergeCase& c : cases) {
    std::string text = outline(base);
    for (const auto& [from, to] : c.edits) text = mergeReplaced(text, from, to);
    const ParsedOutline parsed = parseOutline(text);
    ASSERT_EQ(parsed.errors, Names{}) << c.what;
    EXPECT_EQ(outlineMerge(base, c.current, parsed).conflicts, c.conflicts) << c.what;
  }
}

// Pins down the paths that the conflicts are compared by. "#note" stands for a thing's note and
// ".*" for all that is inside it. An entity's states and list get paths after the entity's dot,
// such as "order.#states", so that "order.*" covers them too.
TEST(OutlineMerge, TouchedPaths) {
  const struct {
    const char* op;
    const char* args;
    // A rename touches the old name, its note and its inside, and the new name as well:
    // order.total renamed to sum adds order.sum. A call without its entity still gives a path,
    // ".x", and an op such as tune gives its own name.
    Names paths;
  } cases[] = {
      {"set_entity", R"({"name":"order","kind":"document"})", {"order"}},
      {"set_field", R"({"entity":"order","name":"total"})", {"order.total"}},
      {"set_ref", R"({"from":"order","to":"client","name":"client"})", {"order.client"}},
      {"set_lines",
       R"({"entity":"order","name":"lines","child":"order_line"})",
       {"order.lines", "order_line"}},
      {"set_states", R"({"entity":"order"})", {"order.#states"}},
      {"set_list", R"({"entity":"order"})", {"order.list"}},
      {"set_step", R"({"automation":"order.remind","n":2})", {"order.remind"}},
      {"set_summary", R"({"name":"sales"})", {"summary.sales"}},
      {"set_note", R"({"name":"order.total","note":""})", {"order.total#note"}},
      {"rename",
       R"({"name":"order.total","new_name":"sum"})",
       {"order.total", "order.total#note", "order.total.*", "order.sum"}},
      {"rename", R"({"name":"order","new_name":"job"})", {"order", "order#note", "order.*", "job"}},
      {"remove",
       R"({"name":"summary.sales"})",
       {"summary.sales", "summary.sales#note", "summary.sales.*"}},
      {"set_field", R"({"name":"x"})", {".x"}},
      {"tune", R"({"name":"app","prop":"currency"})", {"tune"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(touchedPaths(OpCall{c.op, base::parseJson(c.args)}), c.paths) << c.op << c.args;
  }
}

// The conflicts as the whole models give them: the other side's calls from
// the whole outline of the current model, every pair of paths compared.
Names wholeModelConflicts(const AppModel& base, const AppModel& current,
                          const ParsedOutline& edit) {
  if (base.toJsonText() == current.toJsonText()) return {};
  // Keeps the paths in the order they are first seen, which makes the order of the conflicts
  // follow the edit's calls.
  auto paths = [](const std::vector<OpCall>& calls) {
    Names out;
    for (const OpCall& call : calls) {
      for (const std::string& path : touchedPaths(call)) {
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
      }
    }
    return out;
  };
  auto overlap = [](const std::string& a, const std::string& b) {
    auto inside = [](const std::string& all, const std::string& part) {
      // Only the star is cut off and the dot stays: "order.*" takes in "order.total" but neither
      // "order" itself nor "order_line.qty".
      return all.ends_with(".*") && part.starts_with(all.substr(0, all.size() - 1));
    };
    return a == b || inside(a, b) || inside(b, a);
  };
  Names conflicts;
  const Names other = paths(outlineDiff(base, parseOutline(outline(current))));
  for (const std::string& a : paths(outlineDiff(base, edit))) {
    for (const std::string& b : other) {
      if (!overlap(a, b)) continue;
      // Names the narrower side: "customer.*" against "customer.region" gives customer.region. If
      // both end in ".*", either would do, as the end is cut off below.
      std::string conflict = a.ends_with(".*") ? b : a;
      for (const char* end : {"#note", ".*"}) {
        if (conflict.ends_with(end)) conflict.resize(conflict.size() - std::strlen(end));
      }
      // Several pairs can come down to one name. When both sides remove the customer, "customer",
      // "customer#note" and "customer.*" each meet their like, and all three become "customer".
      if (std::find(conflicts.begin(), conflicts.end(), conflict) == conflicts.end()) {
        conflicts.push_back(std::move(conflict));
      }
    }
  }
  return conflicts;
}

// Changes to the entity at `at` (wrapping around), the kind of change picked
// by `how`: a field's required mark, the entity's note, a field note, a rule
// message, or the last field removed.
void changeEntity(AppModel& model, std::size_t at, int how) {
  if (model.entities.empty()) return;
  Entity& entity = model.entities[at % model.entities.size()];
  switch (how % 5) {
    case 0:
      // Flips the first text or money field only, so a second flip of the same entity undoes the
      // first.
      for (Field& field : entity.fields) {
        if (field.type == FieldType::Text || field.type == FieldType::Money) {
          field.required = !field.required;
          break;
        }
      }
      break;
    case 1:
      entity.note = "changed meanwhile";
      break;
    case 2:
      if (!entity.fields.empty()) entity.fields.front().note = "noted meanwhile";
      break;
    case 3:
      if (!entity.rules.empty()) entity.rules.front().message = "said otherwise";
      break;
    default:
      // Leaves at least one field, and leaves the status field that an entity with states has.
      if (entity.fields.size() > 1 && entity.fields.back().type != FieldType::Status) {
        entity.fields.pop_back();
      }
  }
}

// Both sides change a few entities of generated models, some the same and
// some others, now and then removing a field: the merge finds the conflicts
// that the whole models' outlines give. Every model's own outline diffs to
// nothing, which the merge relies on when it reads only the changed entities.
TEST(OutlineMerge, ConflictsAsTheWholeModelsGiveThem) {
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const AppModel base = outline_testing::generatedModel(seed);
    ASSERT_EQ(outlineDiff(base, parseOutline(outline(base))), std::vector<OpCall>{});
    AppModel edited = base.clone();
    AppModel current = base.clone();
    // At change 0 both sides pick the same entity, and then they move on by steps of 2 and 3. With
    // seed 1 the edit takes entities 1, 3, 5 with changes 1, 2, 3, and the current model takes 1,
    // 4, 7 with changes 0, 2, 4, each position wrapping at the number of entities.
    for (int change = 0; change < 3; ++change) {
      changeEntity(edited, seed + 2 * change, static_cast<int>(seed) + change);
      changeEntity(current, seed + 3 * change, static_cast<int>(seed / 2) + 2 * change);
    }
    const ParsedOutline edit = parseOutline(outline(edited));
    ASSERT_EQ(edit.errors, Names{});
    const OutlineMerge merge = outlineMerge(base, current, edit);
    EXPECT_EQ(merge.ops, outlineDiff(base, edit));
    EXPECT_EQ(merge.conflicts, wholeModelConflicts(base, current, edit));
    // The model's changes, made once, serve each further edit as the page's
    // keystrokes use them.
    const ModelChanges theirs(base, current);
    // The edited model keeps its earlier changes and gains one more each round, while `current`
    // must stay as it was when `theirs` was built from it.
    for (int change = 3; change < 5; ++change) {
      changeEntity(edited, seed + 5 * change, static_cast<int>(seed) + change);
      const ParsedOutline further = parseOutline(outline(edited));
      const OutlineMerge again = outlineMerge(base, theirs, further);
      EXPECT_EQ(again.ops, outlineDiff(base, further));
      EXPECT_EQ(again.conflicts, wholeModelConflicts(base, current, further));
    }
  }
}

}  // namespace
}  // namespace corvanta
