/*
 * Checks both directions of extraction: from an entity's fields to the prompt and JSON schema sent
 * to the model, and from the model's answer back to record values, line rows and notes. The
 * request tests work on a model built in memory, with no database. The reading tests use the
 * records fixture, because names in an answer are looked up among stored rows.
 */
#include "corvanta_core/vision/extraction.h"

#include <gtest/gtest.h>

#include "records/records_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// Builds a sales_order with one field for each case the request must tell apart. The number,
// status, reference and scans fields are there to be left out, and the rest must appear in the
// order they are added here.
AppModel orderModel() {
  AppModel model("shop");
  Entity customer("e1", "customer", "master", "name");
  customer.fields.emplace_back("f2", "name", "text");
  model.entities.push_back(customer);
  Entity order("e3", "sales_order", "document", "number");
  order.label = "Sales Order";
  order.fields.emplace_back("f4", "number", "auto_number");
  order.fields.emplace_back("f5", "date", "date");
  Field buyer("f6", "customer", "ref");
  buyer.target = "customer";
  order.fields.push_back(buyer);
  Field priority("f7", "priority", "choice");
  priority.options = std::vector<std::string>{"low", "mid", "high"};
  order.fields.push_back(priority);
  // A choice without options stays in the request: its description ends after "one of: " and its
  // schema gets no enum.
  order.fields.emplace_back("f8", "kind", "choice");
  Field total("f9", "total", "money");
  total.label = "Grand total";
  total.help = "with tax";
  order.fields.push_back(total);
  order.fields.emplace_back("f10", "status", "status");
  order.fields.emplace_back("f11", "paid_on", "datetime");
  // Apart from the read-only flag this is a plain text field, so only the flag can be what keeps
  // it out.
  Field locked("f12", "reference", "text");
  locked.readonly = true;
  order.fields.push_back(locked);
  Field lines("f13", "lines", "lines");
  lines.target = "order_line";
  order.fields.push_back(lines);
  // The scan entity holds nothing but a picture, so the request must not mention these rows at
  // all, unlike the order lines above.
  Field scans("f14", "scans", "lines");
  scans.target = "scan";
  order.fields.push_back(scans);
  model.entities.push_back(order);
  Entity line("e15", "order_line", "line", "");
  line.parent = "sales_order";
  line.fields.emplace_back("f16", "description", "long_text");
  line.fields.emplace_back("f17", "qty", "integer");
  // A formula column is left out of the row, so only description and qty are asked for.
  line.fields.emplace_back("f18", "amount", "formula");
  model.entities.push_back(line);
  Entity scan("e19", "scan", "line", "");
  scan.parent = "sales_order";
  scan.fields.emplace_back("f20", "picture", "image");
  model.entities.push_back(scan);
  return model;
}

TEST(ExtractionRequestTest, InstructionAndSchemaFollowTheFields) {
  const AppModel model = orderModel();
  const ExtractRequest request = extractionRequest(model, *model.entity("sales_order"));
  // A field without a label is shown by its name in title form, as paid_on becomes "Paid On". The
  // total field shows its own label, with its help text after the semicolon.
  EXPECT_EQ(request.prompt,
            "Read the document in the image and fill in the fields of a sales order record from "
            "it.\n"
            "Copy each value as the document writes it. Use null for a field the document does "
            "not show; never guess or work a value out.\n"
            "Fields:\n"
            "- date: Date: a date\n"
            "- customer: Customer: the name of a Customer\n"
            "- priority: Priority: one of: low, mid, high\n"
            "- kind: Kind: one of: \n"
            "- total: Grand total: an amount; with tax\n"
            "- paid_on: Paid On: a date and time\n"
            "- lines: one row per order line in the document, each with description "
            "(Description: text, may span lines), qty (Qty: integer)");
  // Amounts, dates and whole numbers are asked for as strings too, since the model is to copy what
  // the document shows. Turning them into typed values is left to readExtraction.
  const Json nullable = Json::array({"string", nullptr});
  // Each top-level property is also listed under required, so a missing value has to come back as
  // null and not be left out. The enum of priority needs its own null for the same reason: the
  // nullable type alone would not let null past the enum.
  const Json expected = {
      {"type", "object"},
      {"properties",
       {{"date", {{"type", nullable}, {"description", "Date: a date"}}},
        {"customer", {{"type", nullable}, {"description", "Customer: the name of a Customer"}}},
        {"priority",
         {{"type", nullable},
          {"enum", Json::array({"low", "mid", "high", nullptr})},
          {"description", "Priority: one of: low, mid, high"}}},
        {"kind", {{"type", nullable}, {"description", "Kind: one of: "}}},
        {"total", {{"type", nullable}, {"description", "Grand total: an amount; with tax"}}},
        {"paid_on", {{"type", nullable}, {"description", "Paid On: a date and time"}}},
        {"lines",
         {{"type", "array"},
          {"description", "one row per order line"},
          {"items",
           {{"type", "object"},
            {"properties",
             {{"description",
               {{"type", nullable}, {"description", "Description: text, may span lines"}}},
              {"qty", {{"type", nullable}, {"description", "Qty: integer"}}}}}}}}}}},
      {"required",
       Json::array({"date", "customer", "priority", "kind", "total", "paid_on", "lines"})}};
  EXPECT_EQ(request.schema, expected);
}

TEST(ExtractionRequestTest, OnlyFieldsAnAnswerMayFillAreExtractable) {
  const AppModel model = orderModel();
  const Entity& order = *model.entity("sales_order");
  std::vector<std::string> names;
  for (const Field& field : order.fields) {
    // extractable speaks for single values only. The lines field is therefore absent from these
    // names, although the request does ask for its rows.
    if (extractable(field)) names.push_back(field.name);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"date", "customer", "priority", "kind", "total", "paid_on"}));
  // The customer field shows that a single reference is accepted, so the many flag alone decides
  // here.
  Field many("f99", "tags", "ref");
  many.many = true;
  EXPECT_FALSE(extractable(many));
}

class ReadExtractionTest : public RecordsTest {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, because the inserts below need its database and tables.
    RecordsTest::SetUp();
    // One customer's name is the beginning of the other's, so a lookup by prefix would find two
    // rows for "Ann Lee".
    exec(
        "INSERT INTO customer (id, name) VALUES (1, 'Ann Lee'), (2, 'Ann Leeds');"
        "INSERT INTO product (id, name, price) VALUES (1, 'Pen', 150)");
  }
  Extraction read(const Json& answer) {
    return readExtraction(*_records, _records->entity("invoice"), answer);
  }
};

TEST_F(ReadExtractionTest, ValuesAndLineRowsAreReadWithNotesForWhatIsRefused) {
  // The name matches customer 1 whatever its case. The number and status entries are dropped
  // without a note, while the bad date is dropped with one. Of the four rows two remain: the
  // second holds only empty values and the third is not an object.
  const Extraction out = read(
      Json{{"date", "soon"},
           {"customer", "ANN LEE"},
           {"number", "77"},
           {"status", "paid"},
           {"lines",
            Json::array(
                {Json{{"description", "Pens"}, {"qty", 2}, {"price", "1.50"}, {"product", "pen"}},
                 Json{{"description", nullptr}, {"qty", "NULL"}, {"price", ""}}, "not a row",
                 Json{{"description", " Ink "}, {"product", "Zed"}}})}});
  EXPECT_EQ(out.values, (Json{{"customer", 1}}));
  // "1.50" is stored as 150, in hundredths. " Ink " is trimmed, and its row is kept although the
  // product "Zed" is unknown and left out.
  EXPECT_EQ(
      out.lines,
      (Json{{"invoice_line",
             Json::array({Json{{"description", "Pens"}, {"product", 1}, {"qty", 2}, {"price", 150}},
                          Json{{"description", "Ink"}}})}}));
  EXPECT_EQ(out.notes, (std::vector<std::string>{"Date: \"soon\" is not a date",
                                                 "Product: no product named \"Zed\""}));
}

TEST_F(ReadExtractionTest, EmptyAnswersLeaveFieldsEmptyWithoutNotes) {
  // The word null written as text counts as empty in either case and with spaces around it, for a
  // list of rows as well as for a value.
  for (const Json& empty : {Json(nullptr), Json(""), Json("NULL"), Json(" null ")}) {
    const Extraction out = read(Json{{"date", empty}, {"customer", empty}, {"lines", empty}});
    EXPECT_EQ(out.values, Json::object());
    EXPECT_EQ(out.lines, Json::object());
    EXPECT_EQ(out.notes, std::vector<std::string>{});
  }
  // A valid date does come through, so the empty results above are not due to the field being
  // ignored.
  EXPECT_EQ(read(Json{{"date", "2024-03-05"}}).values, (Json{{"date", "2024-03-05"}}));
}

}  // namespace
}  // namespace corvanta::testing
