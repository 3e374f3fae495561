/*
 * Moves fields and entities out of the live model into its archive while their data stays in the
 * database under renamed columns and tables. Each test archives through one shared context, then
 * compares the model, the archive entries and the actual schema. The sequence number 12 appears in
 * the new physical names and in the entry keys. The last tests cover what a restore depends on:
 * free names and the entity that owns an entry.
 */
#include "corvanta_core/ops/archive.h"

#include <gtest/gtest.h>

#include "corvanta_core/ops/record_tables.h"
#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using Names = std::vector<std::string>;

// The shop model with all its tables, join table and unique index, worked on
// through a context with sequence number 12.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SQLite does not enforce foreign keys unless each connection asks for it, and the setting has
    // no effect inside a transaction, so it comes first.
    _db.exec("PRAGMA foreign_keys = ON");
    AppModel model = corvanta::testing::shopModel();
    Entity& customer = *model.entity("customer");
    // This only marks the field in the model; the index itself is made by the later call.
    customer.field("email")->unique = true;
    Field tags(model.newId("f"), "tags", "ref");
    tags.target = "region";
    tags.many = true;
    customer.fields.push_back(tags);
    // The model moves into the context, so from here on entities must be looked up there and not
    // in the local variable.
    _ctx = std::make_unique<OpContext>(std::move(model), _db, 12);
    // Every table must exist before the join table and the index are made on top of them.
    for (const Entity& entity : _ctx->model.entities) createTable(*_ctx, entity);
    const Entity& owner = *_ctx->model.entity("customer");
    createJoin(*_ctx, owner, *owner.field("tags"));
    createUnique(*_ctx, owner, *owner.field("email"));
    // The region goes in first, because the customer row and the join row refer to it.
    _db.exec("INSERT INTO region (id, name) VALUES (1, 'north')");
    _db.exec("INSERT INTO customer (id, name, email, region_id) VALUES (1, 'Ann', 'a@x', 1)");
    _db.exec("INSERT INTO customer__tags VALUES (1, 1)");
  }

  Names tables() {
    // Indexes are listed with the tables, which lets a test look for a vanished index in the same
    // list.
    base::Statement query = _db.prepare(
        "SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE "
        "'sqlite_%' ORDER BY name");
    Names out;
    while (query.step()) out.push_back(query.getText(0));
    return out;
  }

  Names columns(const std::string& table) {
    base::Statement info = _db.prepare("SELECT name FROM pragma_table_info(?)");
    info.bind(1, table);
    Names names;
    while (info.step()) names.push_back(info.getText(0));
    return names;
  }

  // The lookup is dereferenced unchecked, so this must not be called for an entity that has been
  // archived.
  Entity& entity(const char* name) { return *_ctx->model.entity(name); }

  base::Database _db{":memory:"};
  // Declared after the database so that it is destroyed before it, as the context works on that
  // connection.
  std::unique_ptr<OpContext> _ctx;
};

TEST_F(ArchiveTest, AUniqueFieldLosesItsIndexAndKeepsItsValues) {
  // The definition is saved before archiving, since afterwards the entity no longer has the field.
  const base::Json definition = entity("customer").field("email")->toJson();
  archiveField(*_ctx, entity("customer"), "email");
  EXPECT_EQ(entity("customer").field("email"), nullptr);
  // The column is renamed where it stands: it keeps its place between "name" and "phone", and its
  // values with it.
  EXPECT_EQ(columns("customer"), (Names{"id", "created_at", "updated_at", "name", "_arch_12_email",
                                        "phone", "region_id", "tier"}));
  EXPECT_EQ(_ctx->count("SELECT count(*) FROM customer WHERE _arch_12_email = 'a@x'"), 1);
  EXPECT_EQ(_ctx->count("SELECT count(*) FROM sqlite_master WHERE name = 'ux_customer_email'"), 0);
  ASSERT_EQ(_ctx->model.archived.size(), 1u);
  const Archived& entry = _ctx->model.archived[0];
  EXPECT_EQ(archiveKey(entry), "12:field:customer.email");
  EXPECT_EQ(entry.physical, "_arch_12_email");
  EXPECT_EQ(entry.definition, definition);
  // The entry records its owner by id as well as by the name in its path.
  EXPECT_EQ(entry.entity, "e3");
}

TEST_F(ArchiveTest, SingleAndManyLinksKeepTheirStorage) {
  // A single link lives in a column, here "region_id", and a many link in a join table. The prefix
  // goes on whichever of the two holds the data.
  archiveField(*_ctx, entity("customer"), "region");
  archiveField(*_ctx, entity("customer"), "tags");
  EXPECT_EQ(_ctx->model.archived[0].physical, "_arch_12_region_id");
  EXPECT_EQ(_ctx->model.archived[1].physical, "_arch_12_customer__tags");
  EXPECT_EQ(_ctx->count("SELECT count(*) FROM _arch_12_customer__tags"), 1);
  EXPECT_EQ(_ctx->count("SELECT _arch_12_region_id FROM customer"), 1);
}

TEST_F(ArchiveTest, FieldsWithoutStorageHaveNoPhysicalName) {
  archiveField(*_ctx, entity("invoice"), "total");
  archiveField(*_ctx, entity("invoice"), "lines");
  ASSERT_EQ(_ctx->model.archived.size(), 2u);
  // With no column or table behind the field, the physical name is empty text and only the
  // definition is kept.
  EXPECT_EQ(_ctx->model.archived[0].physical, "");
  EXPECT_EQ(_ctx->model.archived[1].physical, "");
  EXPECT_EQ(_ctx->model.archived[1].definition.at("type"), "lines");
}

TEST_F(ArchiveTest, AStatusFieldTakesTheStatesAlong) {
  // The states belong to the entity, not to the field, so they are stored inside the archived
  // field's definition; otherwise they would be lost.
  const base::Json states = entity("invoice").states->toJson();
  archiveField(*_ctx, entity("invoice"), "status");
  EXPECT_FALSE(entity("invoice").states.has_value());
  EXPECT_EQ(_ctx->model.archived[0].definition.at("states"), states);
  EXPECT_EQ(_ctx->model.archived[0].physical, "_arch_12_status");
}

TEST_F(ArchiveTest, ARequiredFieldLeavesTheTransitions) {
  archiveField(*_ctx, entity("invoice"), "customer");
  // The transition itself stays. Only its demand for the archived field goes, as a record could no
  // longer meet it.
  EXPECT_TRUE(entity("invoice").states->transition("send")->require.empty());
}

TEST_F(ArchiveTest, AnEntityGoesWithItsTablesAndOneEntry) {
  const base::Json definition = entity("customer").toJson();
  archiveEntity(*_ctx, "customer");
  EXPECT_EQ(_ctx->model.entity("customer"), nullptr);
  const Names all = tables();
  EXPECT_NE(std::find(all.begin(), all.end(), "_arch_12_customer"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "_arch_12_customer__tags"), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), "customer"), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), "ux_customer_email"), all.end());
  EXPECT_EQ(_ctx->count("SELECT count(*) FROM _arch_12_customer WHERE name = 'Ann'"), 1);
  // The join table is renamed too, yet gets no entry of its own; the single entry names just the
  // main table.
  ASSERT_EQ(_ctx->model.archived.size(), 1u);
  EXPECT_EQ(archiveKey(_ctx->model.archived[0]), "12:entity:customer");
  EXPECT_EQ(_ctx->model.archived[0].physical, "_arch_12_customer");
  EXPECT_EQ(_ctx->model.archived[0].definition, definition);
  EXPECT_EQ(_ctx->model.archived[0].entity, "e3");
}

TEST_F(ArchiveTest, FindsColumnsAndFreeNames) {
  // The question is about physical columns: the link called "region" is stored as "region_id". A
  // missing table answers false and raises no error.
  EXPECT_TRUE(columnExists(*_ctx, "customer", "region_id"));
  EXPECT_FALSE(columnExists(*_ctx, "customer", "region"));
  EXPECT_FALSE(columnExists(*_ctx, "nothing", "id"));
  const Entity& line = entity("invoice_line");
  EXPECT_EQ(freeFieldName(line, "colour"), "colour");
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"9lives", "error bad_name: \"9lives\" cannot be used as a name"},
      {"qty", "error name_taken: invoice_line.qty is in use: restore it under another name"},
      {"position",
       "error name_taken: invoice_line.position is in use: restore it under another name"}};
  for (const auto& [name, text] : cases) {
    try {
      freeFieldName(line, name);
      ADD_FAILURE() << name;
    } catch (const OpError& error) {
      EXPECT_EQ(error.text(), text);
    }
  }
}

TEST_F(ArchiveTest, FindsTheOwnerOfAnEntry) {
  archiveField(*_ctx, entity("customer"), "phone");
  // A copy is needed, because archiving the entity below adds to the same list and may move its
  // elements.
  const Archived phone = _ctx->model.archived.back();
  EXPECT_EQ(ownerOf(*_ctx, phone).name, "customer");
  Archived byName = phone;
  // Without an id the owner is found by the first part of the path, "customer" in
  // "customer.phone".
  byName.entity.reset();
  EXPECT_EQ(ownerOf(*_ctx, byName).name, "customer");
  archiveEntity(*_ctx, "customer");
  for (const Archived& entry : {phone, byName}) {
    try {
      ownerOf(*_ctx, entry);
      FAIL();
    } catch (const OpError& error) {
      EXPECT_EQ(error.text(),
                "error entity_archived: customer is in the archive too: restore it "
                "first");
    }
  }
  Archived gone = phone;
  // This id matches neither a live nor an archived entity, so the message takes the name
  // "supplier" from the path.
  gone.entity = "e99";
  gone.path = "supplier.phone";
  try {
    ownerOf(*_ctx, gone);
    FAIL();
  } catch (const OpError& error) {
    EXPECT_EQ(error.text(), "error entity_archived: supplier no longer exists");
  }
}

}  // namespace
}  // namespace corvanta
