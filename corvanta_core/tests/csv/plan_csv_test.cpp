// Planning as a whole: names, links, status flows, title, date role, notes
// and the refusals.
#include "corvanta_core/csv/csv_plan.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv/fixed_offset_zone.h"

namespace corvanta {
namespace {

using base::Json;
using Strings = std::vector<std::string>;

// Gives each test a model with one entity of each of three kinds, so that headers can match, or
// fail to match, an existing entity. order_line is there as the kind that must not become a link
// target.
class PlanCsvTest : public ::testing::Test {
 protected:
  PlanCsvTest() : _model("shop") {
    _model.entities.emplace_back("e1", "customer", "master", "name");
    _model.entities.emplace_back("e2", "order", "document", "number");
    _model.entities.emplace_back("e3", "order_line", "line", "item", "order");
  }

  // The default entity, "thing", is not in the model, so no header can name the planned entity by
  // accident. No record lookup is passed, so links are judged without one.
  CsvPlan plan(std::string_view text, std::string_view entity = "thing",
               std::string_view kind = "master") const {
    return planCsv(_model, std::string(text), entity, kind, _zone);
  }

  Strings names(const CsvPlan& p) const {
    Strings out;
    for (const CsvColumn& c : p.columns) out.push_back(c.name);
    return out;
  }

  AppModel _model;
  // Zero offset: local times in the texts come out as the same clock time in UTC.
  fakes::FixedOffsetZone _zone{std::chrono::minutes(0)};
};

TEST_F(PlanCsvTest, RefusesFilesWithoutRows) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "the file is empty"},
      {"\n \r\n", "the file is empty"},
      {"name,age\n", "the file has a header and no rows"},
  };
  for (const auto& [text, message] : cases) {
    try {
      plan(text);
      // Reached only if plan() returns. The try block is used in place of EXPECT_THROW because the
      // message has to be compared too.
      ADD_FAILURE() << "no error for " << text;
    } catch (const CsvError& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
}

TEST_F(PlanCsvTest, PlansNamesFromHeaders) {
  // Headers that become the same name are numbered from _2, skipping names already taken: in
  // "a,a_2,a" the third column becomes a_3. The names id, created_at and updated_at get _value
  // added. A header that gives no usable name, such as 2024, a blank or sqlite_master, becomes
  // column_ and its position, counted from 1.
  const std::pair<const char*, Strings> cases[] = {
      {"Name,name,NAME\n1,2,3", {"name", "name_2", "name_3"}},
      {"ID,2024,\n1,2,3", {"id_value", "column_2", "column_3"}},
      {"Created At,updated_at,First Name\n1,2,3",
       {"created_at_value", "updated_at_value", "first_name"}},
      {"sqlite_master,x\n1,2", {"column_1", "x"}},
      {"a,a_2,a\n1,2,3", {"a", "a_2", "a_3"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(names(plan(text)), expected) << text;
}

TEST_F(PlanCsvTest, NumberedNamesStayValidIdentifiers) {
  const std::string forty(40, 'a');
  const CsvPlan p = plan(forty + "," + forty + "\n1,2");
  // The base is cut to 38 characters to make room for "_2", so the numbered name is still 40 long.
  EXPECT_EQ(names(p), (Strings{forty, std::string(38, 'a') + "_2"}));
}

TEST_F(PlanCsvTest, LinksToAnExistingEntity) {
  // The plural header finds the entity as well, and two columns may link to the same one. Both
  // customer columns are empty here.
  const CsvPlan p = plan("customers,order_line,customer\n,x,\n,y,");
  EXPECT_EQ(p.columns[0].type, FieldType::Ref);
  EXPECT_EQ(p.columns[0].target, "customer");
  // A line entity is no link target.
  EXPECT_EQ(p.columns[1].type, FieldType::Text);
  EXPECT_EQ(p.columns[2].type, FieldType::Ref);

  // While customer itself is being planned, a column of that name is no link.
  const CsvPlan self = plan("customer\nAnn\nBob", "customer");
  EXPECT_EQ(self.columns[0].type, FieldType::Text);
}

// With a store at hand, a column becomes a link only when a value names a
// record of the entity, or when it has no values.
TEST_F(PlanCsvTest, LinksOnlyWhereTheValuesNameRecords) {
  // Plays the part of the store: it knows a single customer, Acme, and says yes as soon as that
  // name is among the values.
  const NamesRecords acmeOnly = [](const Entity& target, const std::vector<std::string_view>& v) {
    return target.name == "customer" && std::find(v.begin(), v.end(), "Acme") != v.end();
  };
  // Zed with Acme is a link because one match is enough. The third text has no customer values, so
  // acmeOnly would say no, yet the column still links. Without a match the usual guess applies:
  // integer for 3 and 12, text for names.
  const std::pair<const char*, FieldType> cases[] = {
      {"customers\n3\n12", FieldType::Integer},
      {"customer\nZed\nAcme", FieldType::Ref},
      {"customer,x\n,1\n,2", FieldType::Ref},
      {"customer\nZed\nYan", FieldType::Text},
  };
  for (const auto& [text, type] : cases) {
    const CsvPlan p = planCsv(_model, text, "thing", "master", _zone, acmeOnly);
    EXPECT_EQ(p.columns[0].type, type) << text;
  }
}

TEST_F(PlanCsvTest, RecognisesAStatusFlow) {
  // The states are put in working order, not file order: in_progress comes last in the file but
  // before done in the options. cancelled is final yet stands outside the main states, while done
  // is in both lists. Rows store the normalised state, not the cell's text.
  const CsvPlan p = plan("title,status\nA,Open\nB,Done\nC,Cancelled\nD,In progress");
  const CsvColumn& status = p.columns[1];
  EXPECT_EQ(status.name, "status");
  EXPECT_EQ(status.type, FieldType::Status);
  EXPECT_EQ(status.role, "status");
  EXPECT_EQ(status.options, (Strings{"open", "in_progress", "done", "cancelled"}));
  EXPECT_EQ(status.mainStates, (Strings{"open", "in_progress", "done"}));
  EXPECT_EQ(status.finalStates, (Strings{"done", "cancelled"}));
  EXPECT_EQ(p.rows[3]["status"], "in_progress");
}

TEST_F(PlanCsvTest, StageBecomesTheStatusColumn) {
  // States with no known meaning keep their file order, and the last of them becomes the final
  // one.
  const CsvPlan p = plan("stage\na\nb");
  EXPECT_EQ(p.columns[0].name, "status");
  EXPECT_EQ(p.columns[0].mainStates, (Strings{"a", "b"}));
  EXPECT_EQ(p.columns[0].finalStates, (Strings{"b"}));
  EXPECT_EQ(p.rows[1]["status"], "b");

  std::string thirteen = "stage\n";
  // Adds the letters a to m, thirteen different values, which are too many for a flow.
  for (char c = 'a'; c < 'a' + 13; ++c) thirteen += std::string(1, c) + "\n";
  EXPECT_EQ(plan(thirteen).columns[0].type, FieldType::Text);
}

TEST_F(PlanCsvTest, OnlyOneStatusColumn) {
  const CsvPlan p = plan("state,status\nnew,open\ndone,closed");
  // state keeps its name because another column is called status, and
  // status stays an ordinary column because a status column came first.
  EXPECT_EQ(names(p), (Strings{"state", "status"}));
  EXPECT_EQ(p.columns[0].type, FieldType::Status);
  EXPECT_EQ(p.columns[1].type, FieldType::Text);
  EXPECT_FALSE(p.columns[1].role);
}

TEST_F(PlanCsvTest, FlowWithOnlyCancellingStatesIsNone) {
  // Neither value can serve as a main state, so the column falls back to plain text.
  EXPECT_EQ(plan("status\nlost\nvoid").columns[0].type, FieldType::Text);
}

TEST_F(PlanCsvTest, ChoosesTheTitle) {
  // A label column is preferred to code and name. Otherwise a text column with distinct values
  // beats one with repeats: email wins over city, where Paris occurs twice. A repeated or partly
  // blank city still beats a number, and with numbers only the first column is taken.
  const std::pair<const char*, const char*> cases[] = {
      {"code,label,name\nA,x,y\nB,z,w", "label"},
      {"qty,city,email\n1,Paris,a@b.co\n2,Paris,c@d.co", "email"},
      {"qty,city\n1,Paris\n2,Paris", "city"},
      {"qty,city\n1,Paris\n2,", "city"},
      {"qty,price\n1,2\n3,4", "qty"},
  };
  for (const auto& [text, title] : cases) EXPECT_EQ(plan(text).titleField, title) << text;
}

TEST_F(PlanCsvTest, DateRoleOnlyOutsideMasters) {
  // Both paid_at and invoice_date hold dates, but a document gets just one date role, here on the
  // earlier column; a master gets none.
  const char* text = "number,paid_at,invoice_date\nA,2024-05-01 10:00,2024-05-01\n";
  const CsvPlan document = plan(text, "invoice", "document");
  EXPECT_EQ(document.columns[1].role, "date");
  EXPECT_FALSE(document.columns[2].role);
  const CsvPlan master = plan(text, "invoice", "master");
  for (const CsvColumn& c : master.columns) EXPECT_FALSE(c.role) << c.name;
}

TEST_F(PlanCsvTest, RaggedRowsGetANoteAndBlanks) {
  // The rows have 3, 5 and 4 cells under four headers, so two are uneven. The short one counts as
  // a blank in d and has no d key; the long one loses its fifth cell.
  const CsvPlan p = plan("a,b,c,d\n1,2,3\n1,2,3,4,5\n1,2,3,4");
  EXPECT_EQ(p.notes, (Strings{"2 rows have more or fewer cells than the header; missing cells "
                              "are blank, extra ones are left out"}));
  EXPECT_EQ(p.columns[3].blanks, 1);
  EXPECT_EQ(p.columns[0].blanks, 0);
  EXPECT_EQ(p.rows[0], (Json{{"a", 1}, {"b", 2}, {"c", 3}}));
  EXPECT_EQ(p.rows[1], (Json{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}));
  EXPECT_TRUE(plan("a\n1").notes.empty());
}

// A plan keeps what it needs of the file: its rows read the same after the
// text is gone, from copies of the plan, and in any order.
TEST_F(PlanCsvTest, RowsOutliveTheTextAndReadTheSameEveryTime) {
  CsvPlan copy;
  {
    std::string text = "name,paid at,qty\r\n\"Ann \"\"A\"\"\",2024-05-01 10:30,3\r\nBob,,4\r\n";
    const CsvPlan p = plan(text);
    // Overwrites the text before the plan is copied, so anything still read from it would show up
    // as x.
    text.assign(text.size(), 'x');
    copy = p;
  }
  ASSERT_EQ(copy.rows.size(), 2u);
  // Takes row 1 before row 0, so reading must not depend on going through the rows in order. Bob's
  // empty date leaves no paid_at key.
  const Json second = copy.rows[1];
  EXPECT_EQ(second, (Json{{"name", "Bob"}, {"qty", 4}}));
  EXPECT_EQ(copy.rows[0],
            (Json{{"name", "Ann \"A\""}, {"paid_at", "2024-05-01T10:30:00.000Z"}, {"qty", 3}}));
  // Walks the rows again with iterators, which must give the same row as the index did.
  std::vector<Json> all(copy.rows.begin(), copy.rows.end());
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1], second);
  EXPECT_TRUE(CsvPlan().rows.empty());
}

TEST_F(PlanCsvTest, KeepsEntityAndKind) {
  const CsvPlan p = plan("a\n1", "invoice", "log");
  EXPECT_EQ(p.entity, "invoice");
  // The kind is passed in as text and kept as an enum value.
  EXPECT_EQ(p.kind, EntityKind::Log);
}

}  // namespace
}  // namespace corvanta
