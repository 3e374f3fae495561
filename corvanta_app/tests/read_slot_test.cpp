// A screen's slot of the store's reader: answers arrive on the GUI thread,
// queued, and an answer older than the slot's newest ask is never taken.
// Waits are for events (the reader's jobs, Qt's queued calls); none sleeps.

#include "read_slot.h"

#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <future>

#include "support/event_wait.h"
#include "support/list_fixture.h"

namespace corvanta {
namespace {

using detail::ReadSlot;
using Names = std::vector<std::string>;

class ReadSlotTest : public testing::ListScreens<testing::ScreenTest> {
 protected:
  void SetUp() override {
    ListScreens::SetUp();
    openShop();
    add("customer", {{"name", "Acme"}});
    add("customer", {{"name", "Bolt"}});
  }

  // A read of the customers' names that the search finds.
  static std::function<Names(RecordReads)> names(std::string search) {
    return [search](RecordReads records) {
      ListOptions options;
      options.search = search;
      Names out;
      for (const RowData& row : records.list("customer", options))
        out.push_back(row["name"].get<std::string>());
      return out;
    };
  }
  // Returns once every read queued before it has run and handed over.
  void drainReader() {
    std::promise<void> done;
    RecordReader& reader = *store().reader();
    reader.post(reader.newSlot(), [&done](RecordReads) -> RecordReader::HandOver {
      done.set_value();
      return {};
    });
    done.get_future().wait();
  }
  bool waitIdle(const ReadSlot& slot) {
    return testing::waitFor(_loop, [&slot] { return !slot.waiting(); });
  }
};

TEST_F(ReadSlotTest, TheAnswerIsTakenOnTheGuiThreadWhenItArrives) {
  ReadSlot slot(store());
  std::vector<Names> taken;
  QThread* takenOn = nullptr;
  slot.ask<Names>(names("c"), [&](Names answer) {
    taken.push_back(std::move(answer));
    takenOn = QThread::currentThread();
  });
  EXPECT_TRUE(slot.waiting());
  EXPECT_TRUE(taken.empty());
  ASSERT_TRUE(waitIdle(slot));
  EXPECT_EQ(taken, (std::vector<Names>{{"Acme"}}));
  EXPECT_EQ(takenOn, QThread::currentThread());
  EXPECT_EQ(slot.answers(), 1);
}

TEST_F(ReadSlotTest, AnAnswerHandedOverBeforeANewerAskIsNeverTaken) {
  ReadSlot slot(store());
  Names taken;
  int takes = 0;
  const auto take = [&](Names answer) {
    taken = std::move(answer);
    ++takes;
  };
  slot.ask<Names>(names("acme"), take);
  // The first answer now waits in Qt's queue; the newer ask comes first.
  drainReader();
  slot.ask<Names>(names("bolt"), take);
  ASSERT_TRUE(waitIdle(slot));
  testing::ScreenTest::settle();
  EXPECT_EQ(taken, (Names{"Bolt"}));
  EXPECT_EQ(takes, 1);
}

TEST_F(ReadSlotTest, ACancelledAskAndAFailedOneAreToldApart) {
  ReadSlot slot(store());
  int takes = 0;
  slot.ask<Names>(names("acme"), [&](Names) { ++takes; });
  slot.cancel();
  EXPECT_FALSE(slot.waiting());
  drainReader();
  testing::ScreenTest::settle();
  EXPECT_EQ(takes, 0);

  std::string failure;
  slot.ask<Names>(
      [](RecordReads records) {
        records.entity("nothing");
        return Names{};
      },
      [&](Names) { ++takes; }, [&](const std::string& message) { failure = message; });
  ASSERT_TRUE(waitIdle(slot));
  EXPECT_EQ(failure, "no entity \"nothing\"");
  EXPECT_EQ(takes, 0);
}

TEST_F(ReadSlotTest, ASlotDestroyedWhileItsReadRunsTakesNothing) {
  int takes = 0;
  const std::int64_t answered = store().reader()->counts().answered;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread letGo;
  {
    ReadSlot slot(store());
    slot.ask<Names>(
        [&started, released](RecordReads records) {
          started.set_value();
          released.wait();
          return names("")(records);
        },
        [&](Names) { ++takes; });
    started.get_future().wait();
    letGo = std::thread([&release] { release.set_value(); });
    // The destructor waits for the read, which then finds itself replaced.
  }
  letGo.join();
  testing::ScreenTest::settle();
  EXPECT_EQ(takes, 0);
  EXPECT_EQ(store().reader()->counts().answered, answered);
}

}  // namespace
}  // namespace corvanta
