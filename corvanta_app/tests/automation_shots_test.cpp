// The automation inbox, the asks rail beside it and the answer dialog, in
// the real window and both themes. Under ctest these run on a virtual X
// display (shots.inbox) and the pictures land in VEMILOTA_SHOTS.

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>

#include "corvanta_app/automation_ui.h"
#include "corvanta_app/shell_navigation.h"
#include "corvanta_core/testing/app_internals.h"
#include "support/data_screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// Swaps the application's home page for a bare one that holds just the inbox and the rail, so that
// selecting Home shows both in the real window. The messages they draw are written through post()
// and then announced with store.changed().
class InboxPictures : public testing::PictureTest {
 protected:
  void SetUp() override {
    PictureTest::SetUp();
    // Set before the test body opens the application, which takes its pages from _pages.
    _pages.home = [](AppStore& store, ShellActions& actions) -> QWidget* {
      auto* page = new QWidget;
      page->setObjectName("inbox-page");
      auto* row = new QHBoxLayout(page);
      // The margins and gap of the application's pages (the home page's).
      row->setContentsMargins(24, 24, 24, 24);
      row->setSpacing(24);
      AutomationUiOptions options;
      // The lambda keeps a reference to the shell's actions, and both blocks are built over a
      // store reference, so the two must outlive this page.
      options.message = [&actions](const std::string& text) { actions.showMessage(text); };
      auto* column = new QVBoxLayout;
      column->addWidget(new AutomationInbox(
          store, [](const std::string&, std::int64_t) {}, options, page));
      // The stretch takes the spare height and keeps the inbox at the top. The column's factor of
      // 1 below gives it the spare width beside the rail.
      column->addStretch(1);
      row->addLayout(column, 1);
      row->addWidget(new AsksRail(
          store, "invoice", [](std::int64_t) {}, options, page));
      return page;
    };
  }

  Message post(const std::string& body, const std::string& kind, const std::string& sender,
               std::int64_t invoice, Json data = Json::object()) {
    PostOptions options;
    options.data = std::move(data);
    options.entity = "invoice";
    options.record = invoice;
    return host().store()->messaging().post(body, kind, sender, options);
  }
};

TEST_P(InboxPictures, InboxRailAndAnswerDialog) {
  // Times drawn in the pictures would otherwise depend on the machine's zone.
  const testing::ZoneFixed zone("UTC");
  const std::filesystem::path folder = _temp.path() / "Shop.vemilota";
  std::vector<OpCall> ops = testing::shopOps();
  ops.push_back({"set_field", Json{{"entity", "invoice"},
                                   {"name", "terms"},
                                   {"type", "choice"},
                                   {"options", Json::array({"net_30", "cash"})}}});
  ops.push_back(
      {"set_field", Json{{"entity", "invoice"}, {"name", "discount"}, {"type", "percent"}}});
  testing::buildApp(folder, ops);
  openThroughStart(folder);
  AppStore& store = *host().store();
  const Entity& invoice = *store.model().entity("invoice");
  const std::int64_t first = store.records().save("invoice", Json{{"note", "Harbour Co"}});
  const std::int64_t second = store.records().save("invoice", Json{{"note", "North Mill"}});
  // The data shared by the three asks. The first adds the id of a choice field, the second a list
  // with the id of the percent field, and the third goes out as it is, so the rail shows three
  // kinds of question. The ids come from the built model, so they can't be written down earlier.
  const Json run{{"instance", "run-1"}, {"node", "ask_1"}};
  Json choose = run;
  choose["choose"] = invoice.field("terms")->id;
  Json expects = run;
  expects["expects"] = Json::array({invoice.field("discount")->id});
  post("Payment received for the March order", "notice", "automation:invoice.paid", first);
  const Message mailed =
      post("Reminder sent to the customer", "notice", "automation:invoice.send_reminder", second);
  store.messaging().queueOut(mailed.id, "ann@example.com");
  // Turns the mail queued above into one that could not be sent, without a real attempt. There is
  // no WHERE clause: the update reaches every row of the outbox.
  internals::appDatabase(store.app())
      .exec("UPDATE _cv_outbox SET state = 'failed', error = 'no mail connection'");
  post("Which payment terms for this invoice?", "ask", "automation:invoice.check", first, choose);
  const Message discount = post("What discount does this customer get?", "ask",
                                "automation:invoice.price", second, expects);
  post("Approve sending the invoice?", "ask", "automation:invoice.send", second, run);
  // Comes after all the messages and the direct table update, which the store has no part in.
  store.changed();
  host().shell()->select(sectionKey(Section::Home));
  settle();
  ASSERT_NE(element("automation-inbox"), nullptr);
  ASSERT_NE(element("asks-rail"), nullptr);
  EXPECT_EQ(shoot("inbox").size(), QSize(1280, 800));
  // Neither block touches the navigation, the window's edge or the other.
  const auto placeOf = [this](const char* key) {
    QWidget* part = element(key);
    // Mapped into the window's coordinates, because the three parts may have different parents.
    return QRect(part->mapTo(&host(), QPoint(0, 0)), part->size());
  };
  const QRect navigation = placeOf("nav-column");
  const QRect inbox = placeOf("automation-inbox");
  const QRect rail = placeOf("asks-rail");
  // QRect::right() is the last column inside the rectangle. With a navigation ending at 199 and an
  // inbox starting at 215 the difference is 16, with 15 free columns between them.
  EXPECT_GE(inbox.left() - navigation.right(), 16);
  EXPECT_GE(rail.left() - inbox.right(), 16);
  EXPECT_GE(host().width() - rail.right(), 16);

  auto* open = element("ask " + discount.id)->findChild<QAbstractButton*>("answer-open");
  ASSERT_NE(open, nullptr);
  QTest::mouseClick(open, Qt::LeftButton);
  settle();
  QDialog* answer = nullptr;
  // A hidden dialog of the same name may still be a child of the window, so only a visible one
  // counts.
  for (QDialog* found : host().findChildren<QDialog*>("answer-dialog")) {
    if (found->isVisible()) answer = found;
  }
  ASSERT_NE(answer, nullptr);
  EXPECT_FALSE(shoot(*answer, "inbox-answer").isNull());
  answer->reject();
}

VEMILOTA_BOTH_THEMES(InboxPictures);

}  // namespace
}  // namespace corvanta
