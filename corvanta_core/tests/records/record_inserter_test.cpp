// New records through one prepared insert against Records::save of the same
// values into a twin entity: the same rows, refusals and events.

#include "records/record_inserter.h"

#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class RecordInserterTest : public DataTest {
 protected:
  // Two entities of one shape: a required name, a choice, money, a date,
  // a number, a link and a flow of states.
  void SetUp() override {
    DataTest::SetUp();
    for (const std::string entity : {"saved", "inserted"}) {
      applyOk("set_entity", Json{{"name", entity}});
      applyOk("set_field",
              Json{{"entity", entity}, {"name", "tier"}, {"type", "choice"}, {"options", "a, b"}});
      applyOk("set_field", Json{{"entity", entity}, {"name", "amount"}, {"type", "money"}});
      applyOk("set_field", Json{{"entity", entity}, {"name", "day"}, {"type", "date"}});
      applyOk("set_field", Json{{"entity", entity}, {"name", "qty"}, {"type", "integer"}});
      applyOk("set_ref", Json{{"from", entity}, {"to", "region"}, {"name", "region"}});
      applyOk("set_states", Json{{"entity", entity}, {"states", "new, done"}});
    }
    insert("region", "name", "'North'");
  }

  // The rows without identity and the time stamps' values, and the events
  // with their times, of the entity.
  std::string stored(const std::string& entity) {
    std::string out;
    base::Statement rows = internals::appDatabase(*_app).prepare(
        "SELECT quote(id), quote(name), quote(tier), quote(amount), quote(day), quote(qty), "
        "quote(region_id), quote(status), length(_uid), created_at = updated_at, created_at GLOB "
        "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9]"
        "[0-9]Z' FROM \"" +
        entity + "\" ORDER BY id");
    while (rows.step()) {
      for (int i = 0; i < rows.columnCount(); ++i) out += rows.getText(i) + "|";
      out += "\n";
    }
    base::Statement events = internals::appDatabase(*_app).prepare(
        "SELECT ts, record, event, quote(state), actor, fires, depth FROM _cv_events WHERE entity "
        "= ? "
        "ORDER BY seq");
    events.bind(1, entity);
    while (events.step()) {
      for (int i = 0; i < events.columnCount(); ++i) out += events.getText(i) + "|";
      out += "\n";
    }
    return out;
  }

  // Each draft saved into one entity and inserted into the other in one
  // transaction: the same id or refusal from both.
  void saveAndInsert(const std::string& saved, const std::string& inserted,
                     const std::vector<Json>& drafts) {
    Records records(*_app, RecordsOptions{"human", false, nullptr});
    const Entity entity = records.entity(inserted);
    ASSERT_TRUE(detail::RecordInserter::fits(records, entity));
    detail::RecordInserter inserter(records, entity);
    const auto answer = [](const auto& write) {
      try {
        return std::to_string(write());
      } catch (const RecordError& error) {
        return std::string(error.what());
      }
    };
    base::withTransaction(internals::appDatabase(*_app), [&] {
      for (std::size_t k = 0; k < drafts.size(); ++k) {
        const Json& draft = drafts[k];
        SCOPED_TRACE(draft.dump());
        // Each draft at its own time: whole milliseconds or not, and into
        // the next second.
        _clock.set(_clock.now() + std::chrono::microseconds(k % 2 == 0 ? 1000 : 1'000'007));
        const std::string byRecords = answer([&] { return records.save(saved, draft); });
        EXPECT_EQ(answer([&] { return inserter.insert(draft); }), byRecords);
      }
      return 0;
    });
  }
};

TEST_F(RecordInserterTest, SavesRefusesAndRecordsAsSaveDoes) {
  const std::vector<Json> drafts = {
      Json{{"name", "Ann"},
           {"tier", "a"},
           {"amount", "12.50"},
           {"day", "2024-03-01"},
           {"qty", "7"},
           {"region", 1}},
      Json{{"name", "Bob"}, {"status", "done"}},
      Json{{"name", ""}, {"qty", "3"}},
      Json{{"name", "Cora"}, {"qty", "many"}, {"tier", "c"}},
      Json{{"name", "Dora"}, {"status", "lost"}},
      Json{{"name", "Emil"}, {"region", 99}},
      Json{{"name", "Finn"}, {"amount", nullptr}, {"day", "2024-05-01"}},
  };
  saveAndInsert("saved", "inserted", drafts);
  EXPECT_EQ(stored("inserted"), stored("saved"));
  EXPECT_EQ(count("SELECT count(*) FROM inserted"), 3);
  // Each row's identity is its own, 32 lower-case hexadecimal digits.
  EXPECT_EQ(count("SELECT count(DISTINCT _uid) FROM inserted WHERE length(_uid) = 32 AND NOT "
                  "_uid GLOB '*[^0-9a-f]*'"),
            3);
}

TEST_F(RecordInserterTest, NumbersRowsAsSaveDoes) {
  for (const std::string entity : {"saved_note", "inserted_note"})
    applyOk("set_entity", Json{{"name", entity}, {"kind", "document"}});
  // Numbers given or not, a refused row between, a number given below the
  // highest and one given as text.
  const std::vector<Json> drafts = {
      Json::object(),         Json::object(),         Json{{"number", 10}},
      Json{{"date", "soon"}}, Json::object(),         Json{{"number", 4}},
      Json::object(),         Json{{"number", "20"}}, Json::object(),
  };
  saveAndInsert("saved_note", "inserted_note", drafts);
  const auto numbers = [&](const std::string& entity) {
    base::Statement rows = internals::appDatabase(*_app).prepare(
        "SELECT group_concat(quote(number), ' ') FROM (SELECT number FROM " + entity +
        " ORDER BY id)");
    rows.step();
    return rows.getText(0);
  };
  EXPECT_EQ(numbers("inserted_note"), numbers("saved_note"));
  EXPECT_EQ(numbers("inserted_note"), "1 2 10 11 4 12 20 21");
}

TEST_F(RecordInserterTest, EntitiesWithRulesOrManyLinksAreLeftToSave) {
  Records records(*_app, RecordsOptions{"human", false, nullptr});
  EXPECT_TRUE(detail::RecordInserter::fits(records, records.entity("region")));
  EXPECT_FALSE(detail::RecordInserter::fits(records, records.entity("invoice")));
  EXPECT_FALSE(detail::RecordInserter::fits(records, records.entity("invoice_line")));
  applyOk("set_ref",
          Json{{"from", "inserted"}, {"to", "region"}, {"name", "areas"}, {"many", true}});
  Records after(*_app, RecordsOptions{"human", false, nullptr});
  EXPECT_FALSE(detail::RecordInserter::fits(after, after.entity("inserted")));
}

}  // namespace
}  // namespace corvanta::testing
