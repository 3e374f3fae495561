/*
 * Pins the tool catalogue: which group a tool belongs to, how group names from a comma list select
 * tools, the texts and argument schemas shown to the agent, and the match between tools and the
 * operation table. Two tests fetch tools by their position in tools(), so inserting or moving a
 * tool shifts those indexes. The last two tests walk the real tables instead of fixed lists and so
 * cover entries added later.
 */
#include "corvanta_core/tools/tools.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "corvanta_core/ops/operations.h"

namespace corvanta {
namespace {

std::vector<std::string> names(const std::vector<const ToolDef*>& defs) {
  std::vector<std::string> out;
  for (const ToolDef* def : defs) out.push_back(def->name);
  return out;
}

TEST(Tools, TwentyTwoToolsInFiveGroupsWithTheirCounts) {
  // The group counts below add up to the same total, 9 + 4 + 3 + 2 + 4 = 22.
  ASSERT_EQ(tools().size(), 22u);
  const struct {
    const char* group;
    const char* label;
    std::size_t count;
  } cases[] = {
      {"core", "Tables and fields", 9},           {"logic", "States, rules and formulas", 4},
      {"views", "Lists, views and summaries", 3}, {"process", "Automations", 2},
      {"data", "Records and imports", 4},
  };
  for (const auto& c : cases) {
    auto group = toolGroupNamed(c.group);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(group.has_value()) << c.group;
    EXPECT_EQ(toolGroupName(*group), c.group);
    EXPECT_EQ(toolGroupLabel(*group), c.label);
    EXPECT_EQ(toolsFor({c.group}).size(), c.count) << c.group;
  }
  EXPECT_FALSE(toolGroupNamed("Core").has_value());
}

TEST(Tools, ToolsForKeepsCatalogueOrderAndSkipsUnknownGroups) {
  EXPECT_EQ(names(toolsFor({"core"})),
            (std::vector<std::string>{"set_entity", "set_field", "set_ref", "set_lines",
                                      "use_pattern", "tune", "rename", "remove", "show"}));
  // data is asked for before process, yet the process tools come first, because the catalogue and
  // not the request sets the order. The unknown name adds nothing.
  EXPECT_EQ(names(toolsFor({"data", "nothing", "process"})),
            (std::vector<std::string>{"set_automation", "set_step", "import_csv", "add_record",
                                      "find", "discussion"}));
  EXPECT_EQ(toolsFor({"core", "logic", "views", "data", "process"}).size(), 22u);
  // An empty name selects no tools rather than the full catalogue. It is what toolGroupList
  // returns for empty text.
  EXPECT_TRUE(toolsFor({"", "everything"}).empty());
}

TEST(Tools, GroupListSplitsAtCommasAndTrimsEachName) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(toolGroupList("core, logic ,views"), (Names{"core", "logic", "views"}));
  EXPECT_EQ(toolGroupList("data"), (Names{"data"}));
  // Two commas give three pieces; the empty middle one is kept, and toolsFor then skips it.
  EXPECT_EQ(toolGroupList("core,,data"), (Names{"core", "", "data"}));
  EXPECT_EQ(toolGroupList(""), (Names{""}));
}

TEST(Tools, DescriptionsBuiltFromTheTypeAndPropertyLists) {
  const ToolDef& field = tools()[1];
  EXPECT_EQ(field.description,
            "Create or change a field. type: text, long_text, integer, decimal, money, percent, "
            "boolean, date, datetime, email, phone, url, choice, file, image. Default text. For "
            "choice, give options.");
  EXPECT_EQ(field.schema["properties"]["type"]["enum"].size(), 15u);
  const ToolDef& tune = tools()[5];
  EXPECT_EQ(tune.description,
            "Set one property of an entity or field (name: entity or entity.field). prop: label, "
            "plural, help, default, required, unique, readonly, hidden, title, prefix, "
            "currency.");
}

TEST(Tools, ArgumentSchemasHaveTheirShapesAndTexts) {
  const ToolDef& step = tools()[17];
  // Guards the index: if the catalogue shifts, the test stops here instead of comparing another
  // tool's schema.
  ASSERT_EQ(step.name, "set_step");
  // Compared as dumped text, so key order and escaping count as well as the values.
  EXPECT_EQ(base::dumpCompact(step.schema["properties"]["n"]),
            R"({"type":"integer","description":"Step number to change; leave out to add one"})");
  EXPECT_EQ(
      base::dumpCompact(step.schema["properties"]["values"]),
      R"({"type":"object","description":"Field to formula, e.g. {\"priority\": \"'high'\"}"})");
  const ToolDef& states = tools()[9];
  EXPECT_EQ(
      base::dumpCompact(states.schema["properties"]["states"]),
      R"({"type":"array","items":{"type":"string"},"description":"All states in order, first to last, ending one included"})");
  const ToolDef& view = tools()[14];
  EXPECT_EQ(
      base::dumpCompact(view.schema["properties"]["kind"]),
      R"({"type":"string","enum":["list","board"],"description":"list, or board by status"})");
  EXPECT_EQ(base::dumpCompact(view.schema["properties"]["home"]),
            R"({"type":"boolean","description":"Also list these records on Home"})");
  EXPECT_EQ(tools()[2].schema["properties"]["name"]["description"],
            "Field name; default is the \"to\" name");
  EXPECT_EQ(tools()[0].schema["type"], "object");
}

// The catalogue is a second list of the operations, with the arguments the
// agent sees: an operation added to the table is offered as a tool or named
// as not offered, and a tool passes only keys its operation reads.
TEST(Tools, EveryOperationIsOneToolOrNamedAsNotOffered) {
  for (const Operation& row : operationTable()) {
    SCOPED_TRACE(std::string(row.name));
    const auto offered = std::count_if(tools().begin(), tools().end(),
                                       [&](const ToolDef& def) { return def.op == row.id; });
    const bool notOffered =
        std::find(kOpsNotOffered.begin(), kOpsNotOffered.end(), row.id) != kOpsNotOffered.end();
    // The sum is 1 only for one tool or for an entry as not offered. An operation in neither place
    // gives 0, and one in both, or with two tools, gives at least 2.
    EXPECT_EQ(offered + (notOffered ? 1 : 0), 1);
  }
}

TEST(Tools, EachToolIsNamedAfterItsOperationAndPassesItsKeys) {
  for (const ToolDef& def : tools()) {
    SCOPED_TRACE(def.name);
    const Operation& row = operation(def.op);
    EXPECT_EQ(def.name, row.name);
    EXPECT_EQ(opName(def.name), def.op);
    const base::Json& properties = def.schema["properties"];
    // Checks one direction: a key offered to the agent must be read by the operation, while the
    // operation may read further keys that the schema leaves out.
    for (const auto& [key, schema] : properties.items()) {
      EXPECT_TRUE(row.args.has(key)) << key;
    }
    // Only the first required argument is looked up; an empty name means there is nothing to look
    // up.
    const std::string_view required = row.args.firstRequired();
    if (!required.empty()) {
      EXPECT_TRUE(properties.contains(std::string(required))) << required;
    }
  }
}

}  // namespace
}  // namespace corvanta
