/*
 * Checks how loose words are read as entity kinds, and how kinds and names steer the guessed
 * parent of a new line entity and the hint about linking. The first two tests work on text alone.
 * The last two build a small AppModel by hand, move it into an OpContext beside an empty in-memory
 * database, and ask guessParent and linkHint, so the answers come from the model and not from any
 * table.
 */
#include <gtest/gtest.h>

#include "corvanta_core/ops/entity_ops.h"

namespace corvanta {
namespace {

Entity entity(const char* name, const char* kind, std::vector<Field> fields = {}) {
  Entity e(std::string("e_") + name, name, kind, "name");
  e.fields = std::move(fields);
  return e;
}

TEST(EntityKindsTest, KindWords) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"Reference", "master"},     {"lookup", "master"},    {"DOC", "document"},
      {"transaction", "document"}, {"Journal", "log"},      {"event", "log"},
      {"lines", "line"},           {"child", "line"},       {"sales_document", "document"},
      {"big_event_list", "log"},   {"gizmo", std::nullopt}, {std::nullopt, std::nullopt},
      {"", std::nullopt}};
  // Both sides are compared as optional texts, so a failure prints words and an unknown kind stays
  // distinct from an empty one.
  const auto text = [](std::optional<EntityKind> kind) {
    return kind ? std::optional<std::string>(enumText(*kind)) : std::nullopt;
  };
  for (const auto& [word, kind] : cases)
    EXPECT_EQ(text(kindOf(word)), kind) << word.value_or("null");
}

// A line word counts in any position, but only in the singular and only with another part beside
// it: order_item passes, while item and order_items do not.
TEST(EntityKindsTest, LineItemNames) {
  EXPECT_TRUE(looksLikeLines("order_item"));
  EXPECT_TRUE(looksLikeLines("task_entry_note"));
  EXPECT_TRUE(looksLikeLines("line_detail"));
  EXPECT_FALSE(looksLikeLines("item"));
  EXPECT_FALSE(looksLikeLines("order_items"));
  EXPECT_FALSE(looksLikeLines("order_lines_x"));
}

struct ParentCase {
  std::vector<Entity> entities;
  const char* name;
  const char* parent;
};

// The cases also fix the order of the rules. A name match beats the only document, so order_item
// goes to order and not to job, and a tie between two prefixes ends the search instead of falling
// through to that document.
TEST(EntityKindsTest, GuessesTheParentOfNewLines) {
  const Field date("f1", "date", "date");
  const Field status("f2", "status", "text");
  const std::vector<ParentCase> cases = {
      // The entity whose name and "_" begin the new name.
      {{entity("order", "master"), entity("job", "document")}, "order_item", "order"},
      // Two prefixes: no parent, even with one document.
      {{entity("order", "master"), entity("order_item", "master"), entity("job", "document")},
       "order_item_extra_line",
       "(none)"},
      // The last part of a name among the singular words of the new name.
      {{entity("sales_order", "master"), entity("job", "document")},
       "line_for_orders",
       "sales_order"},
      // The one document.
      {{entity("customer", "master"), entity("visit", "document")}, "stop_line", "visit"},
      {{entity("a", "document"), entity("b", "document")}, "stop_line", "(none)"},
      // The one entity with a date or a status.
      {{entity("customer", "master"), entity("trip", "master", {date})}, "leg_line", "trip"},
      {{entity("trip", "master", {status}), entity("tour", "master", {date})},
       "leg_line",
       "(none)"},
      // Line entities are never parents.
      {{entity("order_line", "line")}, "order_line_note", "(none)"},
  };
  for (const ParentCase& c : cases) {
    AppModel model("m");
    model.entities = c.entities;
    base::Database db(":memory:");
    OpContext ctx(std::move(model), db, 1);
    // The answer points into the context's own model, so it is read before the context goes away
    // at the end of the round.
    Entity* parent = guessParent(ctx, c.name);
    EXPECT_EQ(parent ? parent->name : "(none)", c.parent) << c.name;
  }
}

TEST(EntityKindsTest, LinkHintNamesAtMostThreeMasters) {
  AppModel model("m");
  model.entities = {entity("a", "master"), entity("b", "master"),     entity("c", "master"),
                    entity("d", "master"), entity("inv", "document"), entity("x", "line")};
  base::Database db(":memory:");
  OpContext ctx(std::move(model), db, 1);
  // The fourth master, d, is left out of both the sentence and the choices. A master or a line
  // entity gets no hint at all.
  EXPECT_EQ(linkHint(ctx, *ctx.model.entity("inv")),
            ". Not linked yet: if each inv is about one a or b or c, set_ref from inv to <a|b|c>");
  EXPECT_EQ(linkHint(ctx, *ctx.model.entity("a")), "");
  EXPECT_EQ(linkHint(ctx, *ctx.model.entity("x")), "");
}

}  // namespace
}  // namespace corvanta
