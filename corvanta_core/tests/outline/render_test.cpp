/*
 * Checks the text made from a model, mostly letter for letter: the outline in its compact and
 * expanded layouts, the single lines and tokens it is built of, and the more detailed listing of
 * one entity. The shop model of the fixture serves for the large texts, and small models built in
 * place cover notes, empty lists and fields that are gone. Specs refer to fields by id while the
 * text shows names, so the tests build entities with ids such as f2. One test also sends the
 * outline back through parseOutline to show that notes return to the field they came from.
 */
#include "corvanta_core/outline/render.h"

#include <gtest/gtest.h>

#include "corvanta_core/outline/describe.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "support/shop_fixture.h"

namespace corvanta {
namespace {

// The outline says less than the model holds. For this same invoice entityDetail also prints the
// transitions mark_sent, mark_paid and mark_cancelled, the prefix INV- and the default today(),
// none of which appear here.
constexpr const char* kShopCompact =
    "app shop\n"
    "region [master] name*\n"
    "customer [master] name*, email:email, phone:phone, region->region, tier[gold|silver]\n"
    "product [master] name*, price:money\n"
    "invoice [document] number:auto, date:date, customer->customer*, lines->invoice_line, "
    "total=sum(lines.amount), status(draft>sent>paid|cancelled)\n"
    "  transition send: draft>sent when total > 0, requires customer\n"
    "  rule has_lines: count(lines) > 0 else \"an invoice needs at least one line\"\n"
    "  list: number, date, customer, total; sort -date\n"
    "  view by_status [board]: on home\n"
    "  view unpaid: number, customer, total; when status != \"paid\"; sort date\n"
    "  automation remind_customer: on entered sent\n"
    "    step notify to customer.email: \"Hello {customer.name}, your invoice is on its way.\"\n"
    "    step wait: 0 weeks\n"
    "  automation weekly_overdue: every week at 08:00 when date < today()\n"
    "    step update: status = \"cancelled\"\n"
    "invoice_line [line of invoice] description, product->product, qty:integer, price:money, "
    "amount=qty * price\n"
    "payment [log] date:datetime, invoice->invoice, amount:money\n"
    "summary revenue: sum(total) of invoice\n"
    "summary invoices_by_status: count of invoice; by status";

// Head, middle and tail are joined without anything between them, so the first two must end with
// the empty line that separates entities, and the tail must end without a newline.
constexpr const char* kShopExpandedHead =
    "app shop\n"
    "region [master]\n"
    "  name*\n"
    "\n"
    "customer [master]\n"
    "  name*\n"
    "  email:email\n"
    "  phone:phone\n"
    "  region->region\n"
    "  tier[gold|silver]\n"
    "\n";

// The entities between the head and the tail of the expanded layout.
constexpr const char* kShopExpandedMiddle =
    "product [master]\n"
    "  name*\n"
    "  price:money\n"
    "\n"
    "invoice [document]\n"
    "  number:auto\n"
    "  date:date\n"
    "  customer->customer*\n"
    "  lines->invoice_line\n"
    "  total=sum(lines.amount)\n"
    "  status(draft>sent>paid|cancelled)\n"
    "  transition send: draft>sent when total > 0, requires customer\n"
    "  rule has_lines: count(lines) > 0 else \"an invoice needs at least one line\"\n"
    "  list: number, date, customer, total; sort -date\n"
    "  view by_status [board]: on home\n"
    "  view unpaid: number, customer, total; when status != \"paid\"; sort date\n"
    "  automation remind_customer: on entered sent\n"
    "    step notify to customer.email: \"Hello {customer.name}, your invoice is on its way.\"\n"
    "    step wait: 0 weeks\n"
    "  automation weekly_overdue: every week at 08:00 when date < today()\n"
    "    step update: status = \"cancelled\"\n"
    "\n"
    "invoice_line [line of invoice]\n"
    "  description\n"
    "  product->product\n"
    "  qty:integer\n"
    "  price:money\n"
    "  amount=qty * price\n"
    "\n";

constexpr const char* kShopExpandedTail =
    "payment [log]\n"
    "  date:datetime\n"
    "  invoice->invoice\n"
    "  amount:money\n"
    "\n"
    "summary revenue: sum(total) of invoice\n"
    "summary invoices_by_status: count of invoice; by status";

TEST(Outline, ShopModelCompact) {
  EXPECT_EQ(outline(corvanta::testing::shopModel()), kShopCompact);
}

TEST(Outline, ShopModelExpanded) {
  const std::string text = outline(corvanta::testing::shopModel(), OutlineLayout::Expanded);
  // The parts are compared before the whole so that a failure points to one region of a long text.
  // substr stops at the end of a shorter text, so that case fails the comparison and does not
  // throw.
  EXPECT_EQ(text.substr(0, std::string(kShopExpandedHead).size()), kShopExpandedHead);
  EXPECT_TRUE(text.ends_with(kShopExpandedTail)) << text;
  EXPECT_NE(text.find("invoice [document]\n  number:auto\n  date:date\n"), std::string::npos);
  // Every line of the expanded layout: logic lines after the field lines, one
  // empty line after each entity.
  EXPECT_EQ(text, std::string(kShopExpandedHead) + kShopExpandedMiddle + kShopExpandedTail);
}

// The model has a summary but no entity it could count, and the outline then ends with the
// placeholder. An empty line within the note becomes a bare "#", and one empty line follows the
// note.
TEST(Outline, ModelWithoutEntitiesSkipsSummaries) {
  AppModel model("empty");
  model.summaries.push_back(corvanta::testing::shopModel().summaries[0]);
  EXPECT_EQ(outline(model), "app empty\n(no entities yet)");
  model.note = "first\n\nthird";
  EXPECT_EQ(outline(model), "app empty\n# first\n#\n# third\n\n(no entities yet)");
}

// In the compact layout the fields share the head line, so a field note stands above the head with
// the field's name in front, and its further lines are indented by two more blanks. In the
// expanded layout the note stands right above its field and needs no name.
TEST(Outline, NotesInBothLayouts) {
  AppModel model("notes");
  model.note = "about";
  Entity task("e1", "task", "master", "title");
  task.note = "a task";
  task.fields.emplace_back("f2", "title", "text");
  Field due("f3", "due", "date");
  due.note = "when\nit is due";
  task.fields.push_back(due);
  // The last value is the rule's note, printed above it as "# kept". The quotes in the message are
  // escaped in the outline.
  Rule rule{"dated", base::Json::object(), "due > today()", "say \"when\"", std::string("kept")};
  task.rules.push_back(rule);
  // A list spec without columns, sort or group prints as "list: as derived", with its note on the
  // line above.
  task.list = ListSpec();
  task.list->note = "the list";
  model.entities.push_back(task);
  model.entities.emplace_back("e4", "tag", "master", "name");
  EXPECT_EQ(outline(model),
            "app notes\n# about\n\n# a task\n# due: when\n#   it is due\n"
            "task [master] title, due:date\n"
            "  # kept\n  rule dated: due > today() else \"say \\\"when\\\"\"\n"
            "  # the list\n  list: as derived\n"
            "tag [master]");
  EXPECT_EQ(outline(model, OutlineLayout::Expanded),
            "app notes\n# about\n\n# a task\ntask [master]\n  title\n  # when\n  # it is due\n"
            "  due:date\n"
            "  # kept\n  rule dated: due > today() else \"say \\\"when\\\"\"\n"
            "  # the list\n  list: as derived\n\n"
            "tag [master]");
}

// A field note with empty lines is read back whole, to the field, and no
// comment line ends in blanks (once the empty line was "#   ", which the
// reader trimmed and took for the end of the note).
TEST(Outline, CompactFieldNoteWithEmptyLinesStaysWithTheField) {
  AppModel model("notes");
  Entity task("e1", "task", "master", "due");
  task.note = "the entity";
  Field due("f2", "due", "date");
  // After the first line each line of text is set in by two blanks of its own, so "  indented",
  // which already has two, comes out as "#     indented" with five after the mark. The empty lines
  // become a bare "#".
  due.note = "first\n\nafter\n\n\n  indented";
  task.fields.push_back(due);
  Field owner("f3", "owner", "text");
  // With an empty first line nothing follows the colon, not even a blank: "# owner:".
  owner.note = "\nstarts empty";
  task.fields.push_back(owner);
  model.entities.push_back(task);
  const std::string text = outline(model);
  EXPECT_EQ(text,
            "app notes\n# the entity\n# due: first\n#\n#   after\n#\n#\n#     indented\n"
            "# owner:\n#   starts empty\ntask [master] due:date, owner");
  // All the notes stand together above one head, and reading them back must part them again: two
  // field notes with their empty lines and inner indent, and the entity's own note.
  const ParsedOutline parsed = parseOutline(text);
  ASSERT_EQ(parsed.entities.size(), 1u);
  EXPECT_EQ(parsed.entities[0].fields[0].note, "first\n\nafter\n\n\n  indented");
  EXPECT_EQ(parsed.entities[0].fields[1].note, "\nstarts empty");
  EXPECT_EQ(parsed.entities[0].note, "the entity");
}

// Blanks are cut at the end of a line only: "a  " loses its two, while the tab before b stays. A
// line of nothing but blanks becomes the bare mark behind the indent.
TEST(Outline, CommentLinesNeverEndInBlanks) {
  EXPECT_EQ(commentLines(std::string("a  \n \n\tb\t"), "  "),
            (std::vector<std::string>{"  # a", "  #", "  # \tb"}));
}

// For lines, auto_number and formula fields the required flag adds no "*", so both expected tokens
// are the same.
TEST(FieldToken, EveryTypeWithAndWithoutMark) {
  Field choice("f1", "size", "choice");
  choice.options = std::vector<std::string>{"s", "m"};
  // A choice without options still shows its brackets, which keeps "kind[]" apart from the plain
  // text field "kind".
  Field noOptions("f2", "kind", "choice");
  Field ref("f3", "tags", "ref");
  ref.target = "tag";
  ref.many = true;
  Field lines("f4", "items", "lines");
  lines.target = "item";
  // No formula text is set, and the token shows "?" in its place.
  Field formula("f5", "calc", "formula");
  // fieldToken is given the field alone and no states, so it falls back to the name and the type.
  Field status("f6", "status", "status");
  const struct {
    Field field;
    const char* plain;
    const char* required;
  } cases[] = {
      {Field("f0", "name", "text"), "name", "name*"},
      {choice, "size[s|m]", "size[s|m]*"},
      {noOptions, "kind[]", "kind[]*"},
      {ref, "tags->tag[]", "tags->tag[]*"},
      {lines, "items->item", "items->item"},
      {Field("f7", "no", "auto_number"), "no:auto", "no:auto"},
      {formula, "calc=?", "calc=?"},
      {status, "status:status", "status:status*"},
      {Field("f8", "price", "money"), "price:money", "price:money*"},
  };
  for (const auto& c : cases) {
    // The table is const, so the flag is set on a copy.
    Field field = c.field;
    EXPECT_EQ(fieldToken(field), c.plain);
    field.required = true;
    EXPECT_EQ(fieldToken(field), c.required);
  }
}

TEST(ViewLine, EmptySpecOnAndOffHome) {
  Entity entity("e1", "task", "master", "title");
  entity.fields.emplace_back("f2", "title", "text");
  SavedView view("all_tasks");
  EXPECT_EQ(viewLine(entity, view), "view all_tasks: all");
  // "on home" alone takes the place of "all". Once the view has other parts, it comes last among
  // them.
  view.home = true;
  EXPECT_EQ(viewLine(entity, view), "view all_tasks: on home");
  // Columns, sort, descending and group, all by id. The entity has no field f9, so that column is
  // left out of the line without a trace.
  view.spec = ListSpec({"f2", "f9"}, "f2", true, "f2");
  view.filterText = "title != ''";
  view.kind = ViewKind::Board;
  EXPECT_EQ(
      viewLine(entity, view),
      "view all_tasks [board]: title; when title != ''; sort -title; group by title; on home");
  // A sort on a field that is gone gives no sort at all, not the bare id.
  view.spec.sort = "f9";
  EXPECT_EQ(specSort(entity, view.spec), std::nullopt);
}

TEST(ListLine, DerivedEmptyAndGoneFields) {
  Entity entity("e1", "task", "master", "title");
  entity.fields.emplace_back("f2", "title", "text");
  EXPECT_EQ(listLine(entity), "list: as derived");
  // A direction without a field to sort by says nothing, so the line is the same as for an entity
  // that has no list.
  entity.list = ListSpec({}, std::nullopt, true);
  EXPECT_EQ(listLine(entity), "list: as derived");
  // Without the third argument the sort is ascending, and the name has no minus in front.
  entity.list = ListSpec({"f2"}, "f2");
  EXPECT_EQ(listLine(entity), "list: title; sort title");
}

// The condition and the required fields are both optional, and ", requires" introduces the whole
// list once, not each name.
TEST(TransitionLine, ConditionAndRequires) {
  Transition t("close", "*", "done");
  EXPECT_EQ(transitionLine(t), "transition close: *>done");
  t.whenText = "a > 1";
  t.require = {"a", "b"};
  EXPECT_EQ(transitionLine(t), "transition close: *>done when a > 1, requires a, b");
}

TEST(EntityDetail, ShopInvoice) {
  AppModel model = corvanta::testing::shopModel();
  // entityDetail prints the quotes of a message as they are, giving else "say "hi"", where the
  // outline would escape them. Its text is a listing to read and differs from the outline in its
  // notation.
  model.entity("invoice")->rules[0].message = "say \"hi\"";
  EXPECT_EQ(
      entityDetail(*model.entity("invoice"), model),
      "invoice [document] title=number\n"
      "  number: auto_number INV-\n"
      "  date: date, default today()\n"
      "  customer: ref -> customer, required\n"
      "  lines: lines -> invoice_line\n"
      "  total: money = sum(lines.amount)\n"
      "  status: draft > sent > paid | cancelled\n"
      "  transitions:\n"
      "    mark_sent: draft -> sent\n"
      "    mark_paid: sent -> paid\n"
      "    mark_cancelled: * -> cancelled\n"
      "    send: draft -> sent when total > 0, requires customer\n"
      "  rules:\n"
      "    has_lines: count(lines) > 0, else \"say \"hi\"\"\n"
      "  list: number, date, customer, total; sort -date\n"
      "  views:\n"
      "    by_status [board]: on home\n"
      "    unpaid: number, customer, total; when status != \"paid\"; sort date\n"
      "  automations:\n"
      "    remind_customer: on entered sent\n"
      "      1. notify to customer.email: \"Hello {customer.name}, your invoice is on its way.\"\n"
      "      2. wait: 0 weeks\n"
      "    weekly_overdue: every week at 08:00 when date < today()\n"
      "      1. update: status = \"cancelled\"");
  // Sections such as transitions, rules and views appear only when there is something in them, so
  // this entity is just its head and one field.
  EXPECT_EQ(entityDetail(*model.entity("region"), model),
            "region [master] title=name\n  name: text, required");
}

}  // namespace
}  // namespace corvanta
