#include <gtest/gtest.h>

#include "corvanta_core/outline/parsed_outline.h"
#include "outline/readers.h"

namespace corvanta {
namespace {

// The full reading of the text with the elements the editor help does not
// read taken away.
ParsedOutline entitiesOnly(std::string_view text) {
  ParsedOutline full = parseOutline(text);
  for (OutlineEntity& entity : full.entities) {
    entity.transitions.clear();
    entity.rules.clear();
    entity.list.reset();
    entity.views.clear();
    entity.automations.clear();
  }
  return full;
}

// Each entity of a shape, asked for alone and in any order, is what the full
// reading gives: fields of a repeated head go to the entity before it,
// comments become the notes of the entity, its fields and its states.
TEST(OutlineShapeReading, EachEntityAskedAloneEqualsTheFullReading) {
  const char* const texts[] = {
      // A repeated head is refused; its lines belong to the entity before.
      "a [master] x\n  y\na [log] q\n  w\nb [log] z\n",
      // Comments above a head: entity note, field notes with their
      // follow-on lines, and the states' note.
      "# about a\n# x: the x\n#   more on x\n# status: the flow\na [master] x, status(new>done)\n"
      "  # about y\n  y\n",
      // A comment above a continuation line that gives only states.
      "a [master] x\n  # the flow\n  status(new>open>done)\n  z\n",
      // A comment naming a field that only a later line adds stays with the
      // entity.
      "# z: not yet\na [master] x\n  z\n",
      // Comments before a refused head go to the application.
      "a [master] x\n# lost\na [master] y\n  w\n",
      // Line entities: the link from the parent becomes its lines field.
      "order [document] number:auto\n  items->order_line\norder_line [line of order] qty:integer\n"
      "  product->order\n",
      // Elements between field lines are passed over; their comments do not
      // reach the fields.
      "a [master] x\n  # rule note\n  rule r: x > 0 else \"no [x]\"\n  y\n  list: x, y\n  z\n",
      // An app line, a summary and unindented noise.
      "app shop\n# app note\n\nsummary s: count of a\na [master] x\nnoise\n  y\n",
  };
  for (const char* text : texts) {
    const ParsedOutline full = entitiesOnly(text);
    const detail::OutlineShape shape(text);
    ASSERT_EQ(shape.heads().size(), full.entities.size()) << text;
    for (std::size_t i = full.entities.size(); i-- > 0;) {
      const OutlineEntity& expected = full.entities[i];
      EXPECT_EQ(shape.heads()[i].name, expected.name) << text;
      EXPECT_EQ(shape.heads()[i].kind, expected.kind) << text;
      EXPECT_EQ(shape.heads()[i].parent, expected.parent) << text;
      const OutlineEntity* read = shape.entity(expected.name);
      ASSERT_NE(read, nullptr) << text;
      EXPECT_EQ(*read, expected) << text;
    }
    EXPECT_EQ(shape.entity("nobody"), nullptr) << text;
    EXPECT_EQ(detail::parseOutlineShape(text).entities, full.entities) << text;
  }
}

}  // namespace
}  // namespace corvanta
