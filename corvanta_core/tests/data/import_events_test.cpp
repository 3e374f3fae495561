// The "created" events of the rows imported as a new entity: one per record,
// in the records' order, with the record's state, never firing.

#include <gtest/gtest.h>

#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class ImportEventsTest : public DataTest {};

TEST_F(ImportEventsTest, EachNewRecordHasItsCreatedEventInTheRecordsOrder) {
  const std::string path = writeFile("tickets.csv",
                                     "name,status\nAnn,open\nBob,done\nCora,open\nDan,\n"
                                     "Eve,done\n");
  const OpResult result = run("import_csv", Json{{"path", path}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text,
            "ok imported 5 tickets from tickets.csv: ticket [master] name*, status(open>done)");
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events"), 5);
  // Every field of the event as a save with `fires` false writes it.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events e JOIN ticket t ON t.id = e.record WHERE "
                  "e.entity = 'ticket' AND e.event = 'created' AND e.state IS t.status AND "
                  "e.actor = 'human' AND e.fires = 0 AND e.done_at IS NULL AND e.depth = 0 AND "
                  "e.chain IS NULL AND e.ts <> ''"),
            5);
  EXPECT_EQ(count("SELECT count(DISTINCT record) FROM _cv_events"), 5);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events a JOIN _cv_events b ON a.seq < b.seq AND "
                  "a.record > b.record"),
            0);
  // A row without a state starts in the first.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE state = 'open'"), 3);
}

}  // namespace
}  // namespace corvanta::testing
