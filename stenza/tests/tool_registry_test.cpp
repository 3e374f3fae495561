/*
 * Checks how tool rows are read from the database and how the tool catalog keeps up with
 * registered workflows. Rows are written as raw text, so the tests decide exactly what is
 * malformed and which error the read gives. Parameters are also read from maps and written back to
 * show their normal form. The catalog test attaches to a workflow registry, and changes show up in
 * the catalog after the run loop has been driven.
 */
#include "stenza/tool_registry.h"

#include <gtest/gtest.h>

#include "support/scoped_time_zone.h"
#include "support/temp_folder.h"

namespace stenza {
namespace {

using base::Json;

const std::string kTool = "00000000-0000-4000-8000-0000000000c1";

// The members depend on the ones above them: the loop uses the clock, and the tool registry uses
// the database. Their order of declaration is therefore also the order they must be built in.
class ToolRegistryTest : public ::testing::Test {
 protected:
  // Times in the catalog are written without a zone, so the zone is fixed to keep the expected
  // text the same on any machine.
  testing::ScopedTimeZone _zone{"UTC0"};
  testing::TempFolder _folder;
  // This instant is 2026-06-09 10:13:20 in UTC, the time the catalog test expects. No test moves
  // the clock.
  base::ManualClock _clock{base::fromUnixMillis(1781000000000)};
  base::RunLoop _loop{_clock};
  std::unique_ptr<WorkflowDatabase> _db = WorkflowDatabase::file(_folder.path());
  ToolDefinitionRegistry _tools{*_db};

  // Uses the same id for the tool on each call. Kind, bound config and schema go in unchecked,
  // which lets a test store text that cannot be read.
  void addTool(const std::string& kind, const std::string& bound, const std::string& schema) {
    _db->insert(tables::toolDefinitions(), {{"id", kTool},
                                            {"display_name", std::string("Mailer")},
                                            {"llm_description", std::string("Sends mail")},
                                            {"backing_kind", kind},
                                            {"backing_ref", std::string("HTTP_REQUEST")},
                                            {"bound_config_json", bound},
                                            {"parameter_schema_json", schema},
                                            {"created_at", std::int64_t{1}},
                                            {"updated_at", std::int64_t{1}}});
  }
};

TEST_F(ToolRegistryTest, ReadsDefinitions) {
  EXPECT_EQ(_tools.get(kTool), std::nullopt);
  // Some odd content is tolerated: a bound config that is a list reads as an empty map, and the 7
  // among the parameters is skipped, leaving two. An unknown key such as "x-ui" is kept and
  // written first, the type defaults to string, and an empty enum is dropped.
  addTool("primitive", "[]",
          R"([{"name":"to","x-ui":"email"},7,{"name":"cc","required":false,"enum":[]}])");
  auto tool = _tools.get(kTool);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->backingKind, ToolBackingKind::primitive);
  EXPECT_EQ(tool->boundConfig, Json::object());
  ASSERT_EQ(tool->parameterSchema.size(), 2u);
  EXPECT_EQ(
      tool->toMap().dump(),
      R"({"id":"00000000-0000-4000-8000-0000000000c1","displayName":"Mailer","llmDescription":"Sends mail","backingKind":"primitive","backingRef":"HTTP_REQUEST","boundConfig":{},"parameterSchema":[{"x-ui":"email","name":"to","type":"string"},{"name":"cc","type":"string","required":false}]})");
}

TEST_F(ToolRegistryTest, UnreadableRowsFail) {
  addTool("lambda", "{}", "[]");
  try {
    _tools.get(kTool);
    FAIL();
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "Unknown tool backing kind \"lambda\"");
  }
  // Each update repairs the fault before it and brings in the next one, so each read fails for a
  // single reason: first an unknown kind, then broken JSON, then a parameter name that is not a
  // string.
  _db->connection().exec(
      "UPDATE tool_definitions SET backing_kind = 'workflow', bound_config_json = '{x'");
  EXPECT_THROW(_tools.get(kTool), FormatError);
  _db->connection().exec(
      "UPDATE tool_definitions SET bound_config_json = '{}', parameter_schema_json = "
      "'[{\"name\":1}]'");
  EXPECT_THROW(_tools.get(kTool), TypeError);
}

TEST_F(ToolRegistryTest, ParameterForms) {
  struct Case {
    const char* input;
    const char* written;
  };
  // Writing back gives a fixed key order whatever the input order was. Enum entries become
  // strings, so 1 turns into "1", while the default keeps its type. A null default and an empty
  // enum are left out, and "required" appears here when it is false.
  const Case cases[] = {
      {R"({"name":"q"})", R"({"name":"q","type":"string"})"},
      {R"({"required":false,"name":"q","type":"number","description":"d","enum":[1,"b",true],"default":3})",
       R"({"name":"q","type":"number","description":"d","required":false,"enum":["1","b","true"],"default":3})"},
      {R"({"name":"q","enum":[],"default":null})", R"({"name":"q","type":"string"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToolParameter::fromMap(Json::parse(c.input)).toMap().dump(), c.written) << c.input;
  }
  // Values are not converted: "yes" is not accepted for a boolean, and a parameter without a name
  // is refused.
  EXPECT_THROW(ToolParameter::fromMap(Json::parse(R"({"name":"q","required":"yes"})")), TypeError);
  EXPECT_THROW(ToolParameter::fromMap(Json::parse(R"({"type":"string"})")), TypeError);
}

TEST_F(ToolRegistryTest, CatalogFollowsTheWorkflowRegistry) {
  WorkflowRegistry registry(*_db, _clock, _loop);
  WorkflowRegistration first;
  first.name = "invoice";
  first.graph = "{}";
  // The metadata tries to set createdAt. The provenance must show the registration's own time
  // instead, while the unrelated "entity" entry passes through.
  first.metadata = Json{{"createdAt", "forged"}, {"entity", "orders"}};
  first.source = "app";
  auto stored = registry.registerWorkflow(first);

  ToolCatalogEntry builtIn{"echo",         "primitive", "util", "Echoes",      Json::object(),
                           Json::object(), {"default"}, true,   Json::object()};
  ToolCatalog catalog({builtIn});
  // The workflow was registered before the catalog was attached and must still be listed, after
  // the built-in entry.
  catalog.attach(registry);
  _loop.runUntilIdle();
  auto entries = catalog.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(
      entries[1].toMap().dump(),
      R"({"name":"invoice","kind":"workflow","category":"workflow","description":"Named workflow: invoice","inputs":{},"outputs":{},"handles":["default"],"idempotent":false,"provenance":{"workflowId":")" +
          stored.workflowId +
          R"(","source":"app","createdAt":"2026-06-09T10:13:20.000","entity":"orders"}})");

  // Several changes are made before the loop runs once. The updated workflow keeps its place with
  // the new description and stays listed though it is retired, and the new one is added at the
  // end.
  WorkflowRegistration second;
  second.name = "payroll";
  second.graph = "{}";
  registry.registerWorkflow(second);
  auto changed = first;
  changed.workflowId = stored.workflowId;
  changed.description = "Sends invoices";
  registry.registerWorkflow(changed);
  registry.setStatus(stored.workflowId, "retired");
  _loop.runUntilIdle();
  entries = catalog.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].name, "invoice");
  EXPECT_EQ(entries[1].description, "Sends invoices");
  EXPECT_EQ(entries[2].name, "payroll");

  auto map = catalog.toMap(_clock);
  EXPECT_EQ(map["schemaVersion"], "1.0");
  EXPECT_EQ(map["generatedAt"], "2026-06-09T10:13:20.000");
  EXPECT_EQ(map["tools"].size(), 3u);

  // After disposal later registrations are no longer followed, but the entries gathered so far can
  // still be read.
  catalog.dispose();
  WorkflowRegistration third;
  third.name = "late";
  third.graph = "{}";
  registry.registerWorkflow(third);
  _loop.runUntilIdle();
  EXPECT_EQ(catalog.entries().size(), 3u);
}

}  // namespace
}  // namespace stenza
