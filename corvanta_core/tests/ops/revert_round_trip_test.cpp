// A seeded random sequence of model operations and spreadsheet imports on
// the shop, then a revert to each version it passed: every revert must give
// back the model and the rows as they were at that version.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "corvanta_core/testing/app_internals.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// The seeds to run: a fixed few, or those of ROUND_TRIP_SEEDS ("a-b", both
// included) for a long run by hand.
std::vector<unsigned> seeds() {
  const char* range = std::getenv("ROUND_TRIP_SEEDS");
  unsigned first = 0;
  unsigned last = 0;
  if (range == nullptr || std::sscanf(range, "%u-%u", &first, &last) != 2 || last < first) {
    return {7u, 21u, 64u};
  }
  std::vector<unsigned> out;
  for (unsigned seed = first; seed <= last; ++seed) out.push_back(seed);
  return out;
}

// Round and round through changes of type that lose something each way
// but the last: text, integer, boolean, text.
const char* nextType(const TypeWord& type) {
  if (type == FieldType::Text) return "integer";
  if (type == FieldType::Integer) return "boolean";
  return "text";
}

class RevertRoundTrip : public DataTest {
 protected:
  // The model without its archive and id counter, and each live table's
  // columns and rows by id (updated_at left out: a revert writes rows
  // again and cannot unstamp them).
  std::string liveState() {
    Json model = _app->model().toJson();
    model.erase("archived");
    model.erase("nextId");
    std::string out = base::dumpCompact(model) + "\n";
    base::Database& db = internals::appDatabase(*_app);
    std::vector<std::string> tables;
    base::Statement list = db.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '\\_arch\\_%' "
        "ESCAPE '\\' AND name NOT LIKE '\\_cv\\_%' ESCAPE '\\' AND name NOT LIKE 'cv\\_fts\\_%' "
        "ESCAPE '\\' ORDER BY name");
    while (list.step()) tables.push_back(list.getText(0));
    for (const std::string& table : tables) {
      std::string columns;
      base::Statement info = db.prepare(
          "SELECT name FROM pragma_table_info(?) WHERE name NOT LIKE '\\_arch\\_%' ESCAPE '\\' "
          "AND name <> 'updated_at' ORDER BY name");
      info.bind(1, table);
      while (info.step()) columns += (columns.empty() ? "\"" : ", \"") + info.getText(0) + "\"";
      out += table + ": " + columns + "\n";
      base::Statement query =
          db.prepare("SELECT " + columns + " FROM \"" + table + "\" ORDER BY 1, 2");
      while (query.step()) {
        out += " ";
        for (int i = 0; i < query.columnCount(); ++i) {
          out += (query.isNull(i) ? std::string("null") : query.getText(i)) + "|";
        }
        out += "\n";
      }
    }
    return out;
  }

  // One random step: an operation or an import; answers what it did.
  std::string randomStep(std::mt19937& random) {
    const auto pick = [&](std::initializer_list<const char*> items) {
      return std::string(*(items.begin() + random() % items.size()));
    };
    const auto cells = [&] {
      std::string text;
      for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i) {
        const std::string name = pick({"Acme", "Bolt", "Cora", "Dora", "Emil"});
        text += name + "," + pick({"a", "b", "c"}) + "@" + name + ".org," +
                std::to_string(random() % 90) + "," + pick({"North", "South", "North;South", ""}) +
                "\n";
      }
      return text;
    };
    const Entity* customer = _app->model().entity("customer");
    const Field* score = customer->field("score");
    const Field* areas = customer->field("areas");
    switch (random() % 7) {
      case 0:
        return runStep(
            "import_csv",
            Json{{"path", writeFile("customers.csv", "name,email,score,areas\n" + cells())},
                 {"add_fields", score == nullptr ? "yes" : "no"}});
      case 1:
        return runStep("import_csv",
                       Json{{"path", writeFile("suppliers.csv",
                                               "name,rating\n" + pick({"Ax", "By", "Cz"}) + "," +
                                                   std::to_string(random() % 5) + "\n")}});
      case 2:
        if (score == nullptr) break;
        return runStep("set_field", Json{{"entity", "customer"},
                                         {"name", "score"},
                                         {"type", nextType(score->type)},
                                         {"confirm", true}});
      case 3:
        if ((customer->field("email") == nullptr) == (customer->field("mail") == nullptr)) break;
        return runStep("rename", customer->field("email") != nullptr
                                     ? Json{{"name", "customer.email"}, {"new_name", "mail"}}
                                     : Json{{"name", "customer.mail"}, {"new_name", "email"}});
      case 4:
        if (areas != nullptr) break;
        return runStep(
            "set_ref",
            Json{{"from", "customer"}, {"to", "region"}, {"name", "areas"}, {"many", true}});
      case 5:
        if (customer->field("phone") == nullptr) {
          return runStep("set_field",
                         Json{{"entity", "customer"}, {"name", "phone"}, {"type", "phone"}});
        }
        return runStep("remove", Json{{"name", "customer.phone"}});
      default:
        break;
    }
    return runStep("set_field", Json{{"entity", "product"},
                                     {"name", "note_" + std::to_string(random() % 100)},
                                     {"type", "text"}});
  }

  // From the shop with a few records, for each seed in turn: ten random
  // steps, then a revert to each version passed, in random order.
  void runSeeds(const std::vector<unsigned>& list) {
    insert("region", "name", "'North'");
    insert("region", "name", "'South'");
    insert("customer", "name, email, phone", "'Acme', 'info@acme.org', '555'");
    // A first operation gives the stored model its written form and the
    // tables their record ids, as every version after it has them.
    runStep("set_field", Json{{"entity", "product"}, {"name", "code"}, {"type", "text"}});
    for (const unsigned seed : list) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      std::mt19937 random(seed);
      std::vector<std::pair<std::int64_t, std::string>> versions{{_app->version(), liveState()}};
      std::string steps;
      for (int i = 0; i < 10; ++i) {
        steps += randomStep(random) + "\n";
        versions.emplace_back(_app->version(), liveState());
      }
      SCOPED_TRACE(steps);
      std::vector<std::size_t> order(versions.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), random);
      std::string reverts;
      for (const std::size_t k : order) {
        const auto& [version, state] = versions[k];
        reverts += " " + std::to_string(version);
        SCOPED_TRACE("reverts:" + reverts);
        const OpResult back = run("revert", Json{{"to_version", version}});
        ASSERT_TRUE(back.ok) << "to " << version << ": " << back.text;
        ASSERT_EQ(liveState(), state) << "to version " << version << ": " << back.text;
      }
    }
  }

  std::string runStep(const std::string& op, Json args) {
    const std::string what = op + " " + base::dumpCompact(args);
    const OpResult result = run(op, std::move(args));
    EXPECT_TRUE(result.ok) << what << ": " << result.text;
    return what;
  }
};

TEST_F(RevertRoundTrip, RevertingToEachVersionGivesItsModelAndRowsBack) { runSeeds(seeds()); }

// Seeds that once failed, each on an application of its own.
class RevertRoundTripOnce : public RevertRoundTrip,
                            public ::testing::WithParamInterface<unsigned> {};

TEST_P(RevertRoundTripOnce, RevertingToEachVersionGivesItsModelAndRowsBack) {
  runSeeds({GetParam()});
}

INSTANTIATE_TEST_SUITE_P(OnceFailing, RevertRoundTripOnce, ::testing::Values(51u, 55u, 157u, 176u));

}  // namespace
}  // namespace corvanta::testing
