/*
 * Checks what the Home page shows for summaries and home views, and where a click on a card leads.
 * Ops given to openShop define the cards, records are then added through the store, and the checks
 * read the widgets by object name once the event loop has settled. Names such as "card-subtitle"
 * recur from card to card, so lookups start from the card and not from the window. The wording of
 * a card's subtitle is also tested alone, on a result built by hand without a database.
 */
#include "corvanta_app/home_page.h"

#include <QtCore/QRegularExpression>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include "corvanta_app/shell_navigation.h"
#include "corvanta_core/testing/app_internals.h"
#include "support/list_fixture.h"

namespace corvanta {
namespace {

using base::Json;

OpCall summary(Json args) { return {"set_summary", std::move(args)}; }

class HomePageTest : public testing::ListScreens<testing::ScreenTest> {
 protected:
  // Card data is read off the GUI thread, so without settle() the checks could meet cards still
  // waiting for their answer.
  void showHome() {
    shell().select(sectionKey(Section::Home));
    settle();
  }
  QWidget* card(const std::string& key) { return element(key); }
  // Returns a marker text instead of failing, so a failed comparison tells a missing card from a
  // card that lacks the label.
  std::string inCard(const std::string& card, const std::string& key) {
    QWidget* found = element(card);
    if (found == nullptr) return "<no card " + card + ">";
    if (auto* label = found->findChild<QLabel*>(QString::fromStdString(key))) {
      return label->text().toStdString();
    }
    return "<none: " + key + ">";
  }
  // Gives false for a missing card as well as for a missing child, so a false answer does not by
  // itself prove that the card is there.
  bool holds(const std::string& card, const char* key) {
    QWidget* found = element(card);
    return found != nullptr && found->findChild<QWidget*>(key) != nullptr;
  }
  // The amounts add up to 12.50 + 7.25 = 19.75, and the two invoices differ in status and in
  // month, so each grouping has two groups. The second has no customer.
  void addInvoices() {
    const auto acme = add("customer", {{"name", "Acme"}, {"city", "Oslo"}});
    add("invoice",
        {{"customer", acme}, {"amount", "12.50"}, {"due", "2026-01-05"}, {"status", "draft"}});
    add("invoice", {{"amount", "7.25"}, {"due", "2026-03-09"}, {"status", "paid"}});
  }
};

TEST_F(HomePageTest, AnEmptyHomeShowsTheInboxAndWhatToAsk) {
  openShop();
  showHome();
  ASSERT_NE(element("home-page"), nullptr);
  EXPECT_NE(element("fake-inbox"), nullptr);
  EXPECT_EQ(text("home-empty"),
            "Nothing on Home yet. Ask the agent for a figure, a chart or a list, e.g. \"revenue by "
            "month\" or \"open jobs on Home\".");
}

TEST_F(HomePageTest, SummariesShowAsFiguresChartsAndTables) {
  // One summary for each way of showing: no group_by gives a single figure, the grouped ones name
  // their chart, and "kinds" groups visits, of which none are ever added.
  openShop({
      summary({{"name", "revenue"}, {"measure", "sum of amount"}, {"entity", "invoice"}}),
      summary({{"name", "by_state"},
               {"measure", "count"},
               {"entity", "invoice"},
               {"group_by", "status"},
               {"chart", "bar"}}),
      summary({{"name", "monthly"},
               {"measure", "sum of amount"},
               {"entity", "invoice"},
               {"group_by", "month of due"},
               {"chart", "line"},
               {"filter", "amount > 0"}}),
      summary({{"name", "shares"},
               {"measure", "count"},
               {"entity", "invoice"},
               {"group_by", "status"},
               {"chart", "pie"}}),
      summary({{"name", "listed"},
               {"measure", "count"},
               {"entity", "invoice"},
               {"group_by", "status"},
               {"chart", "table"}}),
      summary({{"name", "kinds"},
               {"measure", "count"},
               {"entity", "visit"},
               {"group_by", "kind"},
               {"chart", "bar"}}),
  });
  addInvoices();
  showHome();
  EXPECT_EQ(inCard("summary revenue", "summary-figure"), "EUR 19.75");
  EXPECT_EQ(inCard("summary revenue", "card-subtitle"), "Sum of amount · invoices");
  EXPECT_EQ(card("summary revenue")->width(), 250);
  EXPECT_EQ(card("summary by_state")->width(), 520);
  // The filter was given as "amount > 0" but is shown without the blanks: the subtitle prints the
  // form the app keeps, not the text typed.
  EXPECT_EQ(inCard("summary monthly", "card-subtitle"),
            "Sum of amount · invoices · by month of due · where amount>0");
  EXPECT_TRUE(holds("summary monthly", "chart-line"));
  EXPECT_TRUE(holds("summary shares", "chart-parts"));
  EXPECT_TRUE(holds("summary listed", "group-table"));
  // A summary whose own chart is a table has nothing to switch to, so it gets no toggle.
  EXPECT_EQ(element("summary-toggle listed"), nullptr);
  EXPECT_EQ(inCard("summary kinds", "card-none"), "No visits yet");

  ASSERT_TRUE(holds("summary by_state", "chart-bars"));
  auto* toggle = element<QToolButton>("summary-toggle by_state");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->toolTip(), "Show as a table");
  click("summary-toggle by_state");
  EXPECT_TRUE(holds("summary by_state", "group-table"));
  // The button is looked up again and not read through the earlier pointer, so the check does not
  // rely on the old widget outliving the switch.
  EXPECT_EQ(element<QToolButton>("summary-toggle by_state")->toolTip(), "Show the chart");
  click("summary-toggle by_state");
  EXPECT_TRUE(holds("summary by_state", "chart-bars"));

  auto* open = element("summary by_state")->findChild<QToolButton*>("card-open");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->toolTip(), "Open invoices");
  QTest::mouseClick(open, Qt::LeftButton);
  settle();
  EXPECT_EQ(shell().selection(), "invoice");
}

TEST_F(HomePageTest, ANotificationThatChangedNothingRecomputesNothing) {
  openShop({summary({{"name", "invoices"}, {"measure", "count"}, {"entity", "invoice"}})});
  showHome();
  auto* page = element<HomePage>("home-page");
  ASSERT_NE(page, nullptr);
  // builds() counts recomputations. A notification and a poll with no new data must leave it as it
  // is, while one saved record raises it by exactly one.
  const int builds = page->builds();
  store().changed();
  store().pollOnce();
  EXPECT_EQ(page->builds(), builds);
  add("invoice", {{"note", "one"}});
  EXPECT_EQ(page->builds(), builds + 1);
  EXPECT_EQ(inCard("summary invoices", "summary-figure"), "1");
}

TEST_F(HomePageTest, AFailingSummaryShowsWhyWhileTheOthersStillShow) {
  openShop({
      summary({{"name", "revenue"}, {"measure", "sum of amount"}, {"entity", "invoice"}}),
      summary({{"name", "invoices"}, {"measure", "count"}, {"entity", "invoice"}}),
  });
  addInvoices();
  base::Database& db = internals::appDatabase(store().app());
  // The column goes behind the engine's back, so the model still has the field and only the query
  // fails. The UPDATE then touches the rows, so that the notification is not one that changed
  // nothing.
  db.exec("ALTER TABLE invoice DROP COLUMN amount");
  db.exec("UPDATE invoice SET note = 'changed'");
  store().changed();
  showHome();
  // rfind with position 0 tests for a prefix only; the reason after it is left open and printed if
  // the check fails.
  EXPECT_EQ(inCard("summary revenue", "card-failure").rfind("Cannot be shown: ", 0), 0u)
      << inCard("summary revenue", "card-failure");
  // A failed card shows the bare expression where a computed one shows its description, "Sum of
  // amount · invoices". The count beside it needs no amount column and still finds both invoices.
  EXPECT_EQ(inCard("summary revenue", "card-subtitle"), "sum(amount)");
  EXPECT_EQ(inCard("summary invoices", "summary-figure"), "2");
  EXPECT_EQ(inCard("summary invoices", "card-subtitle"), "Count · invoices");
}

TEST_F(HomePageTest, AViewCardListsSixAndCountsTheRest) {
  openShop({{"set_view", Json{{"entity", "customer"},
                              {"name", "in_oslo"},
                              {"filter", "city = 'Oslo'"},
                              {"home", true}}}});
  showHome();
  const std::string key = "view-card customer/in_oslo";
  EXPECT_EQ(inCard(key, "card-subtitle"), "0 customers · where city='Oslo'");
  EXPECT_EQ(inCard(key, "view-none"), "None right now");
  std::int64_t first = add("customer", {{"name", "C1"}, {"city", "Oslo"}});
  EXPECT_EQ(inCard(key, "card-subtitle"), "1 customer · where city='Oslo'");
  // Together with C1 this makes six, the most a card lists, so there is no "view-all" button yet.
  // The seventh customer adds no line but brings the button, whose number is the total and not the
  // one left out.
  for (int i = 2; i <= 6; ++i) {
    add("customer", {{"name", "C" + std::to_string(i)}, {"city", "Oslo"}});
  }
  // Each line's object name ends in its record id, so the lines are counted by their common
  // prefix.
  EXPECT_EQ(element(key)->findChildren<QWidget*>(QRegularExpression("^view-line ")).size(), 6);
  EXPECT_FALSE(holds(key, "view-all"));
  add("customer", {{"name", "C7"}, {"city", "Oslo"}});
  EXPECT_EQ(element(key)->findChildren<QWidget*>(QRegularExpression("^view-line ")).size(), 6);
  auto* all = element(key)->findChild<QPushButton*>("view-all");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->text(), "All 7");
  auto* open = element(key)->findChild<QToolButton*>("card-open");
  EXPECT_EQ(open->toolTip(), "Open the in oslo view");

  // C1 is still among the six lines after the seventh save, so its id can be used to find the line
  // to click.
  QTest::mouseClick(element(key)->findChild<QWidget*>(
                        QString::fromStdString("view-line " + std::to_string(first))),
                    Qt::LeftButton);
  settle();
  EXPECT_EQ(shownPage(), "record customer " + std::to_string(first));
  // The click on the line left Home, so the page has to be selected again before the card is
  // looked up.
  showHome();
  QTest::mouseClick(element(key)->findChild<QPushButton*>("view-all"), Qt::LeftButton);
  settle();
  EXPECT_EQ(shell().selection(), "customer/in_oslo");
}

// Grouping refers to a field by id: "f2" is shown as status, and "f1" with a period as "week of
// due". The unknown id "f9" drops the grouping from the text, and a sum without an expression
// reads as a count.
TEST(HomeDescribe, NamesMeasureEntityGroupingAndFilter) {
  Entity invoice("e1", "invoice", std::string_view("document"), "");
  invoice.fields.emplace_back("f1", "due", "date");
  invoice.fields.emplace_back("f2", "status", "status");
  SummaryResult result;
  result.entity = invoice;
  const struct {
    const char* fn;
    std::optional<std::string> expr;
    std::optional<std::string> group;
    std::optional<std::string> period;
    std::optional<std::string> filter;
    const char* shown;
  } cases[] = {
      {"count", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Count · invoices"},
      {"avg", "amount", "f2", std::nullopt, std::nullopt,
       "Average of amount · invoices · by status"},
      {"min", "amount", "f1", "week", "x > 1",
       "Lowest of amount · invoices · by week of due · where x > 1"},
      {"max", "amount", "f9", std::nullopt, std::nullopt, "Highest of amount · invoices"},
      {"sum", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Count · invoices"},
  };
  // One result serves all the cases, so every varying part is assigned each time, empty ones
  // included; otherwise a group or filter would carry over into the next case.
  for (const auto& c : cases) {
    result.summary.fn = FnWord::fromText(c.fn);
    result.summary.exprText = c.expr;
    result.summary.groupBy = c.group;
    result.summary.period =
        c.period ? std::optional<PeriodWord>(PeriodWord::fromText(*c.period)) : std::nullopt;
    result.summary.filterText = c.filter;
    EXPECT_EQ(describe(result), c.shown) << c.fn;
  }
}

}  // namespace
}  // namespace corvanta
