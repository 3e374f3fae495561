// The Home page's cards and the navigation's view counts are read off the
// GUI thread: a save recomputes them through the store's reader, the screen
// shows what it showed until the answer comes, and a stale answer is never
// shown over a newer one.

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <utility>

#include "corvanta_app/home_page.h"
#include "corvanta_app/shell_navigation.h"
#include "corvanta_core/testing/app_internals.h"
#include "nav_column.h"
#include "support/list_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class HomeReadsTest : public testing::ListScreens<testing::ScreenTest> {
 protected:
  RecordReader& reader() {
    RecordReader* reader = store().startedReader();
    EXPECT_NE(reader, nullptr);
    return *reader;
  }
  std::int64_t posted() { return reader().counts().posted; }
  // Saves and notifies, without letting any answer in.
  void save(const std::string& entity, const Json& values) {
    store().records().save(entity, values);
    store().changed();
  }
  void apply(const std::vector<OpCall>& ops) {
    const BatchResult batch = store().app().applyAll(ops, "test");
    ASSERT_FALSE(batch.failedAt.has_value()) << batch.results.back().text;
    store().changed();
  }
  std::string count(const std::string& view) {
    auto* label = element<QLabel>("count " + view);
    return label == nullptr ? "<none>" : label->text().toStdString();
  }
  detail::NavColumn& nav() { return *element<detail::NavColumn>("nav-column"); }
  std::string inCard(const std::string& card, const char* key) {
    QWidget* found = element(card);
    if (found == nullptr) return "<no card " + card + ">";
    auto* label = found->findChild<QLabel*>(key);
    return label == nullptr ? std::string("<none: ") + key + ">" : label->text().toStdString();
  }
  HomePage& showHome() {
    shell().select(sectionKey(Section::Home));
    settle();
    return *element<HomePage>("home-page");
  }
};

// Runs `seen` when the watched object gets an event of that type.
class EventWatch final : public QObject {
 public:
  EventWatch(QObject* watched, QEvent::Type type, std::function<void()> seen)
      : _type(type), _seen(std::move(seen)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == _type) _seen();
    return false;
  }

 private:
  QEvent::Type _type;
  std::function<void()> _seen;
};

OpCall countSummary(const char* name) {
  return {"set_summary", Json{{"name", name}, {"measure", "count"}, {"entity", "invoice"}}};
}

TEST_F(HomeReadsTest, ViewCountsComeFromTheReaderAndThePreviousOnesShowMeanwhile) {
  openShop();
  EXPECT_EQ(count("customer/vip"), "0");
  const std::int64_t before = posted();
  const std::int64_t answers = nav().countAnswers();
  save("customer", {{"name", "Acme"}, {"note", "vip"}});
  // The redraw asked and did not wait: the count shown is the previous one.
  EXPECT_GT(posted(), before);
  EXPECT_EQ(nav().countAnswers(), answers);
  EXPECT_EQ(count("customer/vip"), "0");
  settle();
  EXPECT_EQ(count("customer/vip"), "1");
  EXPECT_EQ(nav().countAnswers(), answers + 1);

  // A new view has no previous count: it shows none until its answer.
  apply({{"set_view",
          Json{{"entity", "customer"}, {"name", "in_oslo"}, {"filter", "city = 'Oslo'"}}}});
  EXPECT_EQ(count("customer/in_oslo"), "");
  EXPECT_EQ(count("customer/vip"), "1");
  settle();
  EXPECT_EQ(count("customer/in_oslo"), "0");
  EXPECT_EQ(count("customer/vip"), "1");
}

TEST_F(HomeReadsTest, AStaleViewCountIsNeverShown) {
  openShop();
  const std::int64_t answers = nav().countAnswers();
  save("customer", {{"name", "A"}, {"note", "vip"}});
  // The first read answers; its hand-over waits in the GUI thread's queue
  // while a newer save asks again.
  reader().waitIdle();
  save("customer", {{"name", "B"}, {"note", "vip"}});
  settle();
  EXPECT_EQ(count("customer/vip"), "2");
  EXPECT_EQ(nav().countAnswers(), answers + 1);
}

// The view counts are read ahead of need: a search typed while they wait
// is answered first, though they were asked before it.
TEST_F(HomeReadsTest, ASearchIsAnsweredBeforeTheViewCountsQueuedAheadOfIt) {
  openShop();
  RecordReader& reader = this->reader();
  // The reader holds every read behind this one until the search is typed.
  std::promise<void> opened;
  std::shared_future<void> gate = opened.get_future().share();
  reader.post(reader.newSlot(), [gate](RecordReads) -> RecordReader::HandOver {
    gate.wait();
    return {};
  });
  const std::int64_t answers = nav().countAnswers();
  save("customer", {{"name", "Acme"}, {"note", "vip"}});
  auto* results = element<QListWidget>("global-search-results");
  // What the count showed when the results came.
  std::string countWhenFound = "<results never shown>";
  EventWatch watch(results, QEvent::Show, [&] { countWhenFound = count("customer/vip"); });
  const std::int64_t before = posted();
  QTest::keyClicks(element<QLineEdit>("global-search"), "Acme");
  // Until the keystrokes' batch has posted the search.
  while (posted() == before) QCoreApplication::processEvents();
  opened.set_value();
  settle();
  ASSERT_FALSE(results->isHidden());
  EXPECT_EQ(countWhenFound, "0");
  EXPECT_EQ(count("customer/vip"), "1");
  EXPECT_EQ(nav().countAnswers(), answers + 1);
}

// The global search shows each entity's suggestions as soon as they are
// found: the list opens on the first entity's, and the others come below.
TEST_F(HomeReadsTest, TheSearchShowsTheFirstEntitysSuggestionsBeforeTheOthers) {
  openShop();
  for (int i = 1; i <= 6; ++i) {
    save("invoice", {{"note", "alpha invoice " + std::to_string(i)}});
    save("customer", {{"name", "Alpha " + std::to_string(i)}});
  }
  settle();
  auto* results = element<QListWidget>("global-search-results");
  std::vector<std::string> whenShown;
  EventWatch watch(results, QEvent::Show, [&] {
    for (int row = 0; row < results->count(); ++row)
      whenShown.push_back(results->itemWidget(results->item(row))->objectName().toStdString());
  });
  QTest::keyClicks(element<QLineEdit>("global-search"), "alpha");
  settle();
  ASSERT_EQ(results->count(), 10);
  ASSERT_EQ(whenShown.size(), 5u) << "the invoices' alone";
  for (std::size_t row = 0; row < whenShown.size(); ++row) {
    EXPECT_EQ(whenShown[row],
              results->itemWidget(results->item(int(row)))->objectName().toStdString())
        << "the first lines stay where they were";
    EXPECT_TRUE(whenShown[row].starts_with("result invoice ")) << whenShown[row];
  }
}

TEST_F(HomeReadsTest, AViewWhoseFilterCannotBeCountedShowsZero) {
  openShop({{"set_view", Json{{"entity", "invoice"}, {"name", "big"}, {"filter", "amount > 5"}}}});
  save("invoice", {{"amount", "12.50"}});
  settle();
  ASSERT_EQ(count("invoice/big"), "1");
  base::Database& db = internals::appDatabase(store().app());
  db.exec("ALTER TABLE invoice DROP COLUMN amount");
  db.exec("UPDATE invoice SET note = 'changed'");
  store().changed();
  settle();
  EXPECT_EQ(count("invoice/big"), "0");
  EXPECT_EQ(count("customer/vip"), "0");
}

TEST_F(HomeReadsTest, CardsFirstShowTheirFramesThenTheirData) {
  openShop({countSummary("invoices"),
            {"set_view", Json{{"entity", "customer"}, {"name", "everyone"}, {"home", true}}}});
  HomePage page(
      store(), [](const std::string&) {}, [](const std::string&, std::int64_t) {});
  page.setObjectName("free-home");
  page.show();
  auto waiting = [&](const char* card) {
    QWidget* found = page.findChild<QWidget*>(card);
    if (found == nullptr) return std::string("<no card>");
    const auto* title = found->findChild<QLabel*>("card-title");
    const auto* dots = found->findChild<QLabel*>("card-waiting");
    return title->text().toStdString() + " " + (dots ? dots->text().toStdString() : "<no dots>");
  };
  EXPECT_EQ(waiting("summary invoices"), "Invoices …");
  EXPECT_EQ(waiting("view-card customer/everyone"), "Everyone …");
  EXPECT_EQ(page.answers(), 0);
  settle();
  EXPECT_EQ(page.answers(), 1);
  const QWidget* figure = page.findChild<QWidget*>("summary invoices");
  ASSERT_NE(figure, nullptr);
  EXPECT_EQ(figure->findChild<QLabel*>("summary-figure")->text(), "0");
  EXPECT_EQ(figure->findChild<QLabel*>("card-waiting"), nullptr);
  EXPECT_EQ(page.findChild<QWidget*>("view-card customer/everyone")
                ->findChild<QLabel*>("view-none")
                ->text(),
            "None right now");
}

TEST_F(HomeReadsTest, CardsKeepTheirFiguresUntilTheAnswerComes) {
  openShop({countSummary("invoices")});
  HomePage& page = showHome();
  ASSERT_EQ(inCard("summary invoices", "summary-figure"), "0");
  const int builds = page.builds();
  const int answers = page.answers();
  const std::int64_t before = posted();
  save("invoice", {{"note", "one"}});
  // Recomputed, by asking: the figure shown stays until the answer.
  EXPECT_EQ(page.builds(), builds + 1);
  EXPECT_GT(posted(), before);
  EXPECT_EQ(inCard("summary invoices", "summary-figure"), "0");
  EXPECT_EQ(element("summary invoices")->findChild<QLabel*>("card-waiting"), nullptr);
  settle();
  EXPECT_EQ(page.answers(), answers + 1);
  EXPECT_EQ(inCard("summary invoices", "summary-figure"), "1");
}

TEST_F(HomeReadsTest, AStaleCardAnswerIsNeverShown) {
  openShop({countSummary("invoices")});
  HomePage& page = showHome();
  const int answers = page.answers();
  save("invoice", {{"note", "one"}});
  reader().waitIdle();
  save("invoice", {{"note", "two"}});
  settle();
  EXPECT_EQ(page.answers(), answers + 1);
  EXPECT_EQ(inCard("summary invoices", "summary-figure"), "2");
}

TEST_F(HomeReadsTest, SwitchingChartAndTableReadsNothing) {
  openShop({{"set_summary", Json{{"name", "by_state"},
                                 {"measure", "count"},
                                 {"entity", "invoice"},
                                 {"group_by", "status"},
                                 {"chart", "bar"}}}});
  add("invoice", {{"note", "one"}, {"status", "draft"}});
  showHome();
  const std::int64_t before = posted();
  click("summary-toggle by_state");
  EXPECT_NE(element("summary by_state")->findChild<QWidget*>("group-table"), nullptr);
  EXPECT_EQ(posted(), before);
}

}  // namespace
}  // namespace corvanta
