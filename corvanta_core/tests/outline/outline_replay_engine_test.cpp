// For any model the App can hold, its rendered outline applied to an empty
// app gives the same model. The models are built by random operations on a
// real app, so that fields, formulas, rules, views and summaries arrive in
// any order: formulas read fields of entities written after them, formulas
// are changed to read fields added later, and choices hold options in the
// spelling the operations keep.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/render.h"
#include "ops/engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class OutlineReplay : public EngineTest {
 protected:
  // Random operations on the fixture's app; those the engine refuses (a
  // formula reading itself, say) are left out, so the model is always one
  // the App holds.
  void buildModel(std::uint32_t seed) {
    _random.seed(seed);
    const char* kinds[] = {"master", "document", "log"};
    const int entities = between(2, 4);
    for (int i = 0; i < entities; ++i) {
      const std::string name = "e" + std::to_string(i);
      attempt(OpId::SetEntity, Json{{"name", name}, {"kind", kinds[between(0, 2)]}});
      if (_app->model().entity(name)->kind == EntityKind::Document && chance(2)) {
        attempt(OpId::SetLines,
                Json{{"entity", name}, {"name", "lines"}, {"child", name + "_line"}});
      }
    }
    for (int step = between(20, 36); step > 0; --step) randomStep(step);
  }

  // Renders the model, applies the text to an empty app of the same name
  // and answers that app's model.
  AppModel replayed(OutlineLayout layout) {
    const std::string text = outline(_app->model(), layout);
    const std::string folder = _root + "/copy" + std::to_string(++_copies);
    std::filesystem::create_directories(folder);
    std::unique_ptr<CorvantaApp> copy =
        CorvantaApp::open(folder + "/Shop.vemilota", EngineOptions{&_clock});
    const AppModel empty = copy->model();
    const OutlineEdit edit = mergeOutlineText(empty, empty, text);
    EXPECT_EQ(edit.problems, std::vector<std::string>{}) << text;
    const BatchResult result = copy->applyAll(edit.merge.ops, "outline edit");
    EXPECT_EQ(result.failedAt, std::nullopt)
        << (result.results.empty() ? "" : result.results.back().text) << "\n"
        << text;
    return copy->model().clone();
  }

 private:
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_random); }
  bool chance(int oneIn) { return between(1, oneIn) == 1; }
  template <typename Items>
  const auto& pick(const Items& items) {
    return items[static_cast<std::size_t>(between(0, static_cast<int>(items.size()) - 1))];
  }

  void attempt(OpId op, Json args) { _app->applyOne(std::string(opWord(op)), args, "human", {}); }

  // The names of the entity's fields a number formula can read.
  static std::vector<std::string> numbers(const Entity& entity) {
    std::vector<std::string> out;
    for (const Field& field : entity.fields) {
      const TypeWord& type =
          field.type == FieldType::Formula && field.result ? *field.result : field.type;
      const bool number =
          type == FieldType::Integer || type == FieldType::Money || type == FieldType::Decimal;
      if (number) out.push_back(field.name);
    }
    return out;
  }

  // A formula of numbers the entity reaches: its own, those of its line
  // items, those of a linked entity; half the time one of another entity,
  // which the outline may write after this one.
  std::optional<std::string> numberFormula(const AppModel& model, const Entity& entity) {
    const std::vector<std::string> own = numbers(entity);
    std::vector<std::string> linked;
    for (const Field& field : entity.fields) {
      const Entity* other = field.target ? model.entity(*field.target) : nullptr;
      if (other == nullptr || (field.type == FieldType::Ref && field.many)) continue;
      for (const std::string& name : numbers(*other)) {
        linked.push_back(field.type == FieldType::Lines ? "sum(" + field.name + "." + name + ")"
                                                        : field.name + "." + name);
      }
    }
    if (own.empty() && linked.empty()) return std::nullopt;
    const std::string first =
        linked.empty() || (!own.empty() && chance(2)) ? pick(own) : pick(linked);
    if (own.empty() || chance(2)) return first + " * 2";
    return first + " + " + pick(own);
  }

  void randomStep(int step) {
    const AppModel model = _app->model().clone();
    const Entity& entity = pick(model.entities);
    const std::string n = std::to_string(step);
    const char* types[] = {"integer", "money", "decimal"};
    switch (between(0, 9)) {
      case 0:
      case 1:
        attempt(OpId::SetField,
                Json{{"entity", entity.name}, {"name", "n" + n}, {"type", types[between(0, 2)]}});
        return;
      case 2: {
        std::vector<std::string> masters;
        for (const Entity& e : model.entities) {
          if (e.kind == EntityKind::Master && e.name != entity.name) masters.push_back(e.name);
        }
        if (!masters.empty())
          attempt(OpId::SetRef, Json{{"from", entity.name}, {"to", pick(masters)}});
        return;
      }
      case 3:
      case 4:
      case 5:
      case 6: {
        // A new formula, or an existing one changed to read what is there now.
        std::string name = "f" + n;
        for (const Field& field : entity.fields) {
          if (field.type == FieldType::Formula && chance(2)) name = field.name;
        }
        if (auto formula = numberFormula(model, entity)) {
          attempt(OpId::SetFormula,
                  Json{{"entity", entity.name}, {"name", name}, {"formula", *formula}});
        }
        return;
      }
      case 7:
        attempt(OpId::SetField, Json{{"entity", entity.name},
                                     {"name", "tier" + n},
                                     {"type", "choice"},
                                     {"options", {"Gold", "Silver Star", "bronze"}}});
        return;
      default:
        readerOfNumbers(entity, n);
    }
  }

  // A rule, a view or a summary over a number of the entity.
  void readerOfNumbers(const Entity& entity, const std::string& n) {
    const std::vector<std::string> reads = numbers(entity);
    if (reads.empty()) return;
    const std::string& field = pick(reads);
    switch (between(0, 2)) {
      case 0:
        attempt(OpId::SetRule, Json{{"entity", entity.name},
                                    {"name", "r" + n},
                                    {"check", field + " >= 0"},
                                    {"message", "no negative " + field}});
        return;
      case 1:
        attempt(OpId::SetView,
                Json{{"entity", entity.name}, {"name", "v" + n}, {"columns", {field}}});
        return;
      default:
        attempt(
            OpId::SetSummary,
            Json{{"name", "s" + n}, {"entity", entity.name}, {"measure", "sum(" + field + ")"}});
    }
  }

  std::mt19937 _random;
  int _copies = 0;
};

// The model's outline with each entity's fields in the places the diff
// gives them: no operation places a field, and the diff makes the lines
// fields first, then the stored fields in the outline's order, then the
// formula fields once every stored field is there, each after the formula
// fields it reads (here sorted by name, as that order depends on what reads
// what). A model holding them in other places comes back so ordered.
std::string withFieldsInDiffPlaces(const AppModel& model, OutlineLayout layout) {
  AppModel sorted = model.clone();
  auto rank = [](const Field& field) {
    return field.type == FieldType::Lines ? 0 : field.type == FieldType::Formula ? 2 : 1;
  };
  for (Entity& entity : sorted.entities) {
    std::stable_sort(entity.fields.begin(), entity.fields.end(),
                     [&](const Field& a, const Field& b) {
                       if (rank(a) != rank(b)) return rank(a) < rank(b);
                       return rank(a) == 2 && a.name < b.name;
                     });
  }
  return outline(sorted, layout);
}

// Applies the fixture app's outline, in both layouts, to empty apps.
#define EXPECT_REPLAYS_THE_MODEL()                                                 \
  for (OutlineLayout layout : {OutlineLayout::Compact, OutlineLayout::Expanded}) { \
    EXPECT_EQ(withFieldsInDiffPlaces(replayed(layout), layout),                    \
              withFieldsInDiffPlaces(_app->model(), layout));                      \
  }

TEST_F(OutlineReplay, TheRenderedOutlineOfAnyHeldModelBuildsTheSameModel) {
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TearDown();
    SetUp();
    buildModel(seed);
    EXPECT_REPLAYS_THE_MODEL();
    if (::testing::Test::HasFailure()) break;
  }
}

// Invoices whose total sums the line amounts, and customers whose balance
// sums the invoice totals: each formula reads one of an entity the outline
// writes after it.
TEST_F(OutlineReplay, TotalsOverLinesAndLinksWrittenBeforeWhatTheySum) {
  const std::vector<std::pair<OpId, Json>> calls = {
      {OpId::SetEntity, Json{{"name", "customer"}, {"kind", "master"}}},
      {OpId::SetEntity, Json{{"name", "invoice"}, {"kind", "document"}}},
      {OpId::SetRef, Json{{"from", "invoice"}, {"to", "customer"}}},
      {OpId::SetLines, Json{{"entity", "invoice"}, {"name", "lines"}, {"child", "invoice_line"}}},
      {OpId::SetField, Json{{"entity", "invoice_line"}, {"name", "qty"}, {"type", "integer"}}},
      {OpId::SetField, Json{{"entity", "invoice_line"}, {"name", "price"}, {"type", "money"}}},
      {OpId::SetFormula,
       Json{{"entity", "invoice_line"}, {"name", "amount"}, {"formula", "qty * price"}}},
      {OpId::SetFormula,
       Json{{"entity", "invoice"}, {"name", "total"}, {"formula", "sum(lines.amount)"}}},
      {OpId::SetFormula,
       Json{{"entity", "customer"}, {"name", "balance"}, {"formula", "sum(invoices.total)"}}},
      {OpId::SetRule, Json{{"entity", "customer"},
                           {"name", "credit"},
                           {"check", "balance < 1000"},
                           {"message", "over the credit limit"}}},
      {OpId::SetSummary, Json{{"name", "sales"}, {"entity", "invoice"}, {"measure", "sum(total)"}}},
  };
  for (const auto& [op, args] : calls) {
    const OpResult result = _app->applyOne(std::string(opWord(op)), args, "human", {});
    ASSERT_TRUE(result.ok) << result.text;
  }
  EXPECT_REPLAYS_THE_MODEL();
}

}  // namespace
}  // namespace corvanta::testing
