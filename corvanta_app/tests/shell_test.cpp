/*
 * Drives the shell through its widgets and public calls: which page opens first, how the
 * navigation follows the model, how pages stack, what the search suggests, and when the unread
 * badge and the agent panel show. openShop() builds the application folder before the app opens
 * it; later edits go straight to the store, and store().changed() announces them before the screen
 * is checked. Elements are found by object name, so keys such as "entity invoice" or "view
 * customer/vip" are part of what is tested.
 */
#include "corvanta_app/shell.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>

#include <set>

#include "corvanta_core/messaging/messaging.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class ShellTest : public testing::ScreenTest {
 protected:
  // The extra operations run after the shop's own, so they can refer to its entities.
  void openShop(const std::vector<OpCall>& more = {}) {
    std::vector<OpCall> ops = testing::shopOps();
    ops.insert(ops.end(), more.begin(), more.end());
    testing::buildApp(folder(), ops);
    openThroughStart(folder());
    ASSERT_NE(host().shell(), nullptr);
  }
  std::filesystem::path folder() const { return _temp.path() / "Shop.vemilota"; }
  Shell& shell() { return *host().shell(); }
  AppStore& store() { return *host().store(); }
  // The key of the page the page area shows.
  std::string shownPage() {
    auto* stack = element<QStackedWidget>("page-stack");
    return stack->currentWidget()->objectName().toStdString();
  }
  // The operations bypass the screen, so the store has to be told with changed() before the shell
  // can follow. A refused batch stops at the assertion, with the last result's text as the reason,
  // and is not announced.
  void apply(const std::vector<OpCall>& ops) {
    const BatchResult batch = store().app().applyAll(ops, "test");
    ASSERT_FALSE(batch.failedAt.has_value()) << batch.results.back().text;
    store().changed();
    settle();
  }
  // The keys come in the order findChildren() walks the widget tree, so the expected lists check
  // order as well as presence. A widget without the navTile property gives an invalid variant,
  // which reads as false.
  std::vector<std::string> navKeys() {
    std::vector<std::string> keys;
    for (QWidget* tile : host().findChildren<QWidget*>()) {
      if (tile->property("navTile").toBool()) keys.push_back(tile->objectName().toStdString());
    }
    return keys;
  }
  // The field is cleared first because key clicks add to the text already there. Settling
  // afterwards lets the delayed search run.
  void type(const std::string& text) {
    auto* field = element<QLineEdit>("global-search");
    field->clear();
    QTest::keyClicks(field, QString::fromStdString(text));
    settle();
  }
};

TEST_F(ShellTest, AnEmptyAppOpensOnTheOutlineWithTheHint) {
  openThroughStart(_temp.path() / "Empty.vemilota");
  EXPECT_EQ(shell().selection(), sectionKey(Section::Outline));
  EXPECT_EQ(shownPage(), "page outline");
  EXPECT_EQ(element<QLabel>("nothing-to-show")->text(), "Nothing to show yet");
  ASSERT_NE(element<QLabel>("nav-hint"), nullptr);
  EXPECT_EQ(element<QLabel>("nav-hint")->text(),
            "No entities yet. Build the app with the agent, or with corvanta_mcp from the command "
            "line.");
  EXPECT_EQ(navKeys(), (std::vector<std::string>{"nav-home", "nav-import", "nav-outline",
                                                 "nav-automations", "nav-history", "nav-archive"}));
  EXPECT_TRUE(element("nav-outline")->property("selected").toBool());
  // No operation has been applied to this folder, so the version is still 0.
  EXPECT_EQ(element<QLabel>("model-version")->text(), "model v0");
}

TEST_F(ShellTest, EntitiesWithoutSummariesOpenOnTheFirstDocumentAndAreGroupedByKind) {
  openShop();
  EXPECT_EQ(shell().selection(), "invoice");
  EXPECT_EQ(shownPage(), "page invoice");
  EXPECT_EQ(element("nav-hint"), nullptr);
  // A view comes right after its entity: "view customer/vip" stands between customer and visit.
  // The entity tiles sit between Home and the fixed sections.
  EXPECT_EQ(navKeys(), (std::vector<std::string>{"nav-home", "entity invoice", "entity customer",
                                                 "view customer/vip", "entity visit", "nav-import",
                                                 "nav-outline", "nav-automations", "nav-history",
                                                 "nav-archive"}));
  EXPECT_EQ(element("entity invoice")->accessibleName(), "Invoices");
  EXPECT_EQ(element("view customer/vip")->accessibleName(), "Vip");
  // A view without records shows 0 instead of leaving the count out.
  EXPECT_EQ(element<QLabel>("count customer/vip")->text(), "0");
  EXPECT_EQ(element<QLabel>("app-label")->text(), "Shop");
}

TEST_F(ShellTest, ASummaryOpensOnHome) {
  // The summary is the one difference from the shop of the test above, so it alone moves the
  // opening page from invoice to Home.
  openShop({{"set_summary",
             Json{{"name", "customers"}, {"value", "how many"}, {"entity", "customer"}}}});
  EXPECT_EQ(shell().selection(), sectionKey(Section::Home));
  EXPECT_EQ(shownPage(), "page home");
}

TEST_F(ShellTest, TheSelectionFollowsTheModel) {
  openShop();
  click("view customer/vip");
  EXPECT_EQ(shell().selection(), "customer/vip");
  EXPECT_EQ(shownPage(), "page customer/vip");
  EXPECT_TRUE(element("view customer/vip")->property("selected").toBool());

  // With its view gone, the selection falls back to the entity that held it, not to the opening
  // page.
  apply({{"remove", Json{{"name", "customer.vip"}, {"confirm", true}}}});
  EXPECT_EQ(shell().selection(), "customer");
  EXPECT_EQ(shownPage(), "page customer");

  // The selection is a name, and "customer" no longer exists after the rename. It does not move on
  // to "client" but returns to the page the shop opens on, invoice.
  apply({{"rename", Json{{"name", "customer"}, {"new_name", "client"}}}});
  EXPECT_EQ(shell().selection(), "invoice");

  click("nav-history");
  EXPECT_EQ(shell().selection(), sectionKey(Section::History));
  // A section does not depend on an entity, so removing one leaves History selected.
  apply({{"remove", Json{{"name", "visit"}, {"confirm", true}}}});
  EXPECT_EQ(shell().selection(), sectionKey(Section::History));
}

TEST_F(ShellTest, ChoosingTheSelectedEntryAgainReturnsToItsPage) {
  openShop();
  // The record page goes on top of the invoice page, which makes the depth 2.
  shell().openRecord("invoice", 7);
  EXPECT_EQ(shell().stackDepth(), 2);
  EXPECT_EQ(shownPage(), "record invoice 7");
  // Widget 0 is the page at the bottom of the stack. Finding the same pointer there after the
  // click shows that the page was kept and not built again.
  QWidget* first = element<QStackedWidget>("page-stack")->widget(0);
  click("entity invoice");
  settle();
  EXPECT_EQ(shell().stackDepth(), 1);
  EXPECT_EQ(element<QStackedWidget>("page-stack")->widget(0), first);
  shell().openAutomation("customer", "welcome");
  EXPECT_EQ(shownPage(), "automation customer.welcome");
  click("entity customer");
  EXPECT_EQ(shell().stackDepth(), 1);
  EXPECT_EQ(shownPage(), "page customer");
}

TEST_F(ShellTest, PagesComeFromTheirBuildersAndHearTheShell) {
  std::vector<std::string> built;
  // The builders are replaced before openShop(), because the shell already asks the list builder
  // for its first page while opening.
  _pages.list = [&](AppStore&, ShellActions&, const std::string& entity,
                    const std::optional<std::string>& view) {
    built.push_back(entity + "|" + view.value_or("-"));
    return new QLabel("list");
  };
  _pages.outline = [&](AppStore&, ShellActions& actions) {
    // takeReveal() hands out the pending target once. The builder takes customer.note here, so the
    // same call made by the test afterwards finds nothing.
    const auto reveal = actions.takeReveal();
    built.push_back("outline " + (reveal ? reveal->first + "." + reveal->second : "-"));
    return new QLabel("outline");
  };
  openShop();
  shell().editInOutline("customer", "note");
  EXPECT_EQ(shownPage(), "page outline");
  EXPECT_EQ(shell().takeReveal(), std::nullopt);
  click("view customer/vip");
  // Three entries for three pages shown: each was built once, and "-" marks a list without a view.
  EXPECT_EQ(built,
            (std::vector<std::string>{"invoice|-", "outline customer.note", "customer|vip"}));
}

TEST_F(ShellTest, TheSearchSuggestsUpToTwelveRecordsByEntityAndEnterOpensOne) {
  openShop();
  // Six records in each of three entities give 18 matches, more than the list may show.
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    store().records().save("invoice", Json{{"note", "alpha invoice " + n}});
    store().records().save("customer", Json{{"name", "Alpha " + n}});
    store().records().save("visit", Json{{"note", "alpha visit " + n}});
  }
  store().changed();
  EXPECT_EQ(element<QLineEdit>("global-search")->placeholderText(), "Search every record");

  // Blanks alone are no search, so the list stays hidden.
  type("   ");
  EXPECT_TRUE(element<QListWidget>("global-search-results")->isHidden());

  // A burst of keystrokes is searched once, after it.
  auto* results = element<QListWidget>("global-search-results");
  auto* field = element<QLineEdit>("global-search");
  field->clear();
  QTest::keyClicks(field, " alpha ");
  // Checked before settling: the keystrokes have arrived but the search has not run yet. The
  // blanks around the word do not keep it from matching.
  EXPECT_TRUE(results->isHidden());
  settle();
  ASSERT_FALSE(results->isHidden());
  ASSERT_EQ(results->count(), 12);
  std::vector<std::string> entities;
  for (int row = 0; row < results->count(); ++row) {
    const std::string key = results->itemWidget(results->item(row))->objectName().toStdString();
    // The entity's name starts at index 7, after a six-letter word and a space, and ends at the
    // next space. For customer that space is at 15, so 15 - 7 = 8 characters are taken.
    entities.push_back(key.substr(7, key.find(' ', 7) - 7));
  }
  // An entity gives at most five of its six matches, and the whole list stops at twelve: 5
  // invoices, 5 customers, and the 2 places left for visits.
  EXPECT_EQ(std::count(entities.begin(), entities.end(), "invoice"), 5);
  EXPECT_EQ(std::count(entities.begin(), entities.end(), "customer"), 5);
  EXPECT_EQ(std::count(entities.begin(), entities.end(), "visit"), 2);
  EXPECT_EQ(entities.front(), "invoice");
  EXPECT_EQ(entities.back(), "visit");

  // Only the customer "Alpha 3" has this text in one piece; the third invoice reads "alpha invoice
  // 3" and does not match.
  type("Alpha 3");
  ASSERT_EQ(results->count(), 1);
  // The key is read before Enter, which hides the list. From index 6 it holds the blank, entity
  // and id that also end the record page's key.
  const std::string key = results->itemWidget(results->item(0))->objectName().toStdString();
  QTest::keyClick(element<QLineEdit>("global-search"), Qt::Key_Return);
  EXPECT_TRUE(results->isHidden());
  EXPECT_EQ(shownPage(), "record" + key.substr(6));
  // The next search starts empty.
  EXPECT_EQ(element<QLineEdit>("global-search")->text(), "");
}

TEST_F(ShellTest, SuggestionsTellRecordsOfOneTitleApartAndFitTheirList) {
  // With name as the title, all the customers below are called "Raven", and only their notes can
  // tell them apart.
  openShop({{"set_field", Json{{"entity", "customer"}, {"name", "name"}, {"type", "text"}}},
            {"tune", Json{{"name", "customer"}, {"prop", "title"}, {"value", "name"}}}});
  for (int i = 1; i <= 12; ++i) {
    store().records().save("customer",
                           Json{{"name", "Raven"}, {"note", "branch " + std::to_string(i)}});
  }
  store().changed();
  type("Raven");
  auto* results = element<QListWidget>("global-search-results");
  ASSERT_FALSE(results->isHidden());
  ASSERT_EQ(results->count(), 5);
  std::set<std::string> details;
  for (int row = 0; row < results->count(); ++row) {
    QWidget* line = results->itemWidget(results->item(row));
    details.insert(line->findChild<QLabel*>("result-detail")->text().toStdString());
  }
  EXPECT_EQ(details.size(), 5u) << "each Raven shows what sets it apart";
  // The sum is 1 when the five shown come from one end of the twelve: branches 1 to 5 hold only
  // "branch 1", branches 8 to 12 only "branch 12". Either order passes.
  EXPECT_EQ(details.count("branch 1") + details.count("branch 12"), 1u);

  // Twelve lines scroll: each line still ends inside the list, its entity's
  // label uncut, and nothing scrolls sideways.
  for (int i = 1; i <= 12; ++i) store().records().save("visit", Json{{"note", "Raven visit"}});
  store().changed();
  // The text also matches inside a word. Five customers and five visits make ten lines.
  type("aven");
  ASSERT_EQ(results->count(), 10);
  for (int i = 1; i <= 12; ++i) store().records().save("invoice", Json{{"note", "Raven order"}});
  store().changed();
  type("Raven");
  // Invoices now take five places and leave two for the last entity: 5 + 5 + 2.
  ASSERT_EQ(results->count(), 12);
  EXPECT_TRUE(results->horizontalScrollBar()->isHidden() ||
              results->horizontalScrollBar()->maximum() == 0);
  QWidget* first = results->itemWidget(results->item(0));
  auto* kind = first->findChild<QLabel*>("result-kind");
  // The label's right edge is mapped into the viewport, so that it can be compared with the
  // viewport's width.
  const QPoint end = kind->mapTo(results->viewport(), QPoint(kind->width(), 0));
  EXPECT_LE(end.x(), results->viewport()->width());
  EXPECT_GE(kind->width(), kind->sizeHint().width());
}

TEST_F(ShellTest, TheUnreadBadgeCountsAndGoes) {
  openShop();
  EXPECT_EQ(element("home-unread"), nullptr);
  const Message notice = store().messaging().post("Stock is low", "notice", "system:stock");
  store().changed();
  ASSERT_NE(element<QLabel>("home-unread"), nullptr);
  EXPECT_EQ(element<QLabel>("home-unread")->text(), "1");
  store().messaging().markRead(notice.id);
  store().changed();
  settle();
  // With nothing unread the badge is gone, not showing 0.
  EXPECT_EQ(element("home-unread"), nullptr);
}

TEST_F(ShellTest, TheAgentToggleShowsAndHidesThePanel) {
  openShop();
  auto* toggle = element<QPushButton>("agent-toggle");
  EXPECT_EQ(toggle->toolTip(), "Talk to the agent");
  EXPECT_TRUE(element("agent-panel")->isHidden());
  click("agent-toggle");
  EXPECT_TRUE(shell().agentShown());
  EXPECT_FALSE(element("agent-panel")->isHidden());
  EXPECT_EQ(toggle->toolTip(), "Hide the agent");
  EXPECT_TRUE(toggle->property("active").toBool());
  click("agent-toggle");
  EXPECT_TRUE(element("agent-panel")->isHidden());
  // The panel was closed just before, so askAgent() has to open it as well as fill in the draft.
  shell().askAgent("Add a phone field");
  EXPECT_TRUE(shell().agentShown());
  EXPECT_EQ(shell().agentDraft(), "Add a phone field");
}

}  // namespace
}  // namespace corvanta
