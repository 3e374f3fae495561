// A choice field's options edited in the outline, and set by set_field:
// the field keeps the spelling of the options its records hold, and no
// record is left holding a value that is no option of its field.

#include <gtest/gtest.h>

#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/render.h"
#include "corvanta_core/testing/app_internals.h"
#include "ops/engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;
using Options = std::vector<std::string>;

class ChoiceEdit : public EngineTest {
 protected:
  // A customer whose tier has the given options (as the agent sets them)
  // and one record holding each option.
  void customersWithTiers(const Options& options) {
    applyOk("set_entity", Json{{"name", "customer"}, {"kind", "master"}});
    applyOk(
        "set_field",
        Json{{"entity", "customer"}, {"name", "tier"}, {"type", "choice"}, {"options", options}});
    for (const std::string& option : options) {
      internals::appDatabase(*_app).exec("INSERT INTO customer (name, tier) VALUES (" +
                                         base::quoteLiteral(option + " Ltd") + ", " +
                                         base::quoteLiteral(option) + ")");
    }
  }

  // The outline with one text replaced, applied as the outline page does.
  BatchResult edited(const std::string& from, const std::string& to) {
    std::string text = outline(_app->model());
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    const AppModel base = _app->model();
    const OutlineEdit edit = mergeOutlineText(base, base, text);
    EXPECT_EQ(edit.problems, std::vector<std::string>{}) << text;
    return _app->applyAll(edit.merge.ops, "outline edit");
  }
  void applyEdited(const std::string& from, const std::string& to) {
    const BatchResult result = edited(from, to);
    ASSERT_EQ(result.failedAt, std::nullopt) << result.results.back().text;
  }

  Options tierOptions() { return *_app->model().entity("customer")->field("tier")->options; }

  // The tiers the records hold, by record, blanks as "-".
  Options storedTiers() {
    base::Statement query = internals::appDatabase(*_app).prepare(
        "SELECT coalesce(tier, '-') FROM customer ORDER BY id");
    Options tiers;
    while (query.step()) tiers.push_back(query.getText(0));
    return tiers;
  }

  void expectEveryValueAnOption() {
    const Options options = tierOptions();
    for (const std::string& tier : storedTiers()) {
      if (tier == "-") continue;
      EXPECT_NE(std::find(options.begin(), options.end(), tier), options.end()) << tier;
    }
  }
};

TEST_F(ChoiceEdit, OptionsInDisplaySpellingAreWrittenAsTheFieldHoldsThem) {
  customersWithTiers({"Gold", "Silver Star"});
  EXPECT_EQ(outline(_app->model()),
            "app shop\ncustomer [master] name*, tier['Gold'|'Silver Star']");
  EXPECT_EQ(outlineDiff(_app->model(), parseOutline(outline(_app->model()))),
            std::vector<OpCall>{});
}

// The options added to in the outline, written as the outline shows them
// and as a person types them: the field's own options keep their spelling.
TEST_F(ChoiceEdit, AnOptionAddedKeepsTheOthersAsTheyWere) {
  const struct {
    const char* what;
    Options options;
    const char* from;
    const char* to;
    Options after;
  } cases[] = {
      {"display spelling, as shown",
       {"Gold", "Silver Star"},
       "'Silver Star']",
       "'Silver Star'|Bronze]",
       {"Gold", "Silver Star", "bronze"}},
      {"display spelling, typed bare",
       {"Gold", "Silver Star"},
       "tier['Gold'|'Silver Star']",
       "tier[Gold|Silver Star|Bronze]",
       {"Gold", "Silver Star", "bronze"}},
      {"display spelling, one option taken out",
       {"Gold", "Silver Star"},
       "tier['Gold'|'Silver Star']",
       "tier[Silver Star|Bronze]",
       {"Silver Star", "bronze"}},
      {"normal form",
       {"gold", "silver_star"},
       "tier[gold|silver_star]",
       "tier[gold|silver_star|bronze]",
       {"gold", "silver_star", "bronze"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    customersWithTiers(c.options);
    applyEdited(c.from, c.to);
    EXPECT_EQ(tierOptions(), c.after);
    expectEveryValueAnOption();
  }
}

TEST_F(ChoiceEdit, OptionsInNormalFormAreWrittenBare) {
  customersWithTiers({"gold", "silver_star"});
  EXPECT_EQ(outline(_app->model()), "app shop\ncustomer [master] name*, tier[gold|silver_star]");
  applyEdited("silver_star]", "silver_star]*");
  EXPECT_EQ(tierOptions(), (Options{"gold", "silver_star"}));
  EXPECT_EQ(storedTiers(), (Options{"gold", "silver_star"}));
}

// An option that is another once normalised, added beside it in the
// outline or given to set_field by the agent, is refused by name, and
// nothing changes: never an ok for a field without the option typed.
TEST_F(ChoiceEdit, AnOptionThatIsAnotherOnceNormalisedIsRefusedByName) {
  const struct {
    const char* what;
    Options options;
    const char* from;
    const char* to;
    const char* refusal;
  } cases[] = {
      {"lower case beside display spelling",
       {"Gold", "Silver Star"},
       "tier['Gold'",
       "tier['Gold'|gold",
       "\"Gold\" and \"gold\""},
      {"capitals beside display spelling, typed first",
       {"Gold", "Silver Star"},
       "tier['Gold'",
       "tier[GOLD|'Gold'",
       "\"gold\" and \"Gold\""},
      {"a number beside a percentage",
       {"50%", "75%"},
       "tier['50%'",
       "tier['50%'|50",
       "\"50%\" and \"50\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    customersWithTiers(c.options);
    const Options stored = storedTiers();
    const BatchResult result = edited(c.from, c.to);
    ASSERT_TRUE(result.failedAt.has_value()) << c.to;
    EXPECT_EQ(result.results.back().text,
              std::string("error bad_value: customer.tier cannot have both ") + c.refusal +
                  " as options: they are the same option once normalised; keep one of them");
    EXPECT_EQ(tierOptions(), c.options);
    EXPECT_EQ(storedTiers(), stored);
  }
  // The agent's call takes the same way.
  const OpResult given = apply(
      "set_field", Json{{"entity", "customer"}, {"name", "tier"}, {"options", {"50%", "50"}}});
  EXPECT_EQ(given.text,
            "error bad_value: customer.tier cannot have both \"50%\" and \"50\" as options: they "
            "are the same option once normalised; keep one of them");
  const OpResult made =
      apply("set_field", Json{{"entity", "customer"}, {"name", "grade"}, {"options", {"A+", "a"}}});
  EXPECT_FALSE(made.ok) << made.text;
  EXPECT_EQ(_app->model().entity("customer")->field("grade"), nullptr);
}

// set_field renaming the options into another spelling takes the records
// along; an option taken away that records hold empties them, the old
// values kept in the archive.
TEST_F(ChoiceEdit, SetFieldKeepsRecordsOnTheOptions) {
  customersWithTiers({"Gold", "Silver Star"});
  applyOk("tune", Json{{"name", "customer.tier"}, {"prop", "default"}, {"value", "Silver Star"}});
  applyOk("set_field",
          Json{{"entity", "customer"}, {"name", "tier"}, {"options", {"gold", "silver_star"}}});
  EXPECT_EQ(storedTiers(), (Options{"gold", "silver_star"}));
  EXPECT_EQ(_app->model().entity("customer")->field("tier")->defaultValue, "silver_star");
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "tier"}, {"required", true}});
  EXPECT_EQ(storedTiers(), (Options{"gold", "silver_star"}));
  const OpResult narrowed = apply(
      "set_field", Json{{"entity", "customer"}, {"name", "tier"}, {"options", {"GOLD", "x"}}});
  ASSERT_TRUE(narrowed.ok) << narrowed.text;
  EXPECT_EQ(storedTiers(), (Options{"GOLD", "-"}));
  EXPECT_EQ(narrowed.notes,
            (Options{"customer.tier has no default any more: \"silver_star\" is no longer an "
                     "option.",
                     "1 customer records had a tier that is no longer an option and are now "
                     "empty; the old values are kept in the archive."}));
  EXPECT_TRUE(_app->model().entity("customer")->field("tier")->defaultValue.is_null());
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE \"" +
                  _app->model().archived.back().physical + "\" = 'silver_star'"),
            1);
}

}  // namespace
}  // namespace corvanta::testing
