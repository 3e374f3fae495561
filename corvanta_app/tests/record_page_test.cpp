#include "corvanta_app/record_page.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "corvanta_app/field_controls.h"
#include "corvanta_core/records/records.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// Sets TZ for one test and puts the old one back.
class ZoneFixed {
 public:
  explicit ZoneFixed(const char* zone) {
    if (const char* old = std::getenv("TZ")) _old = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneFixed() {
    if (_old) {
      ::setenv("TZ", _old->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> _old;
};

std::vector<OpCall> invoiceOps() {
  std::vector<OpCall> ops = testing::shopOps();
  const std::vector<OpCall> more = {
      {"set_field", Json{{"entity", "invoice"}, {"name", "customer"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "qty"}, {"type", "integer"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "price"}, {"type", "money"}}},
      {"set_field",
       Json{{"entity", "invoice"}, {"name", "reference"}, {"type", "text"}, {"required", true}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "rate"}, {"type", "percent"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "due"}, {"type", "datetime"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "paid"}, {"type", "boolean"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "size"}, {"options", "small, large"}}},
      {"set_formula", Json{{"entity", "invoice"}, {"name", "total = qty * price"}}},
      {"set_states", Json{{"entity", "invoice"}, {"states", "draft, sent"}}},
      {"set_transition", Json{{"entity", "invoice"},
                              {"name", "send"},
                              {"from", "draft"},
                              {"to", "sent"},
                              {"guard", "total > 0"}}},
  };
  ops.insert(ops.end(), more.begin(), more.end());
  return ops;
}

std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class RecordPageTest : public testing::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    RecordPageOptions options;
    options.confirm = [this](const std::string& title, const std::string& text) {
      asked.push_back(title + " / " + text);
      return answer;
    };
    _pages = withRecordPage({}, options);
  }
  std::filesystem::path folder() const { return _temp.path() / "Shop.vemilota"; }
  void openShop() {
    testing::buildApp(folder(), invoiceOps());
    openThroughStart(folder());
    ASSERT_NE(host().shell(), nullptr);
  }
  Shell& shell() { return *host().shell(); }
  AppStore& store() { return *host().store(); }
  std::string shownPage() {
    auto* stack = element<QStackedWidget>("page-stack");
    return stack->currentWidget()->objectName().toStdString();
  }
  RecordPage& page() {
    auto* stack = element<QStackedWidget>("page-stack");
    auto* found = stack->currentWidget()->findChild<RecordPage*>();
    EXPECT_NE(found, nullptr);
    return *found;
  }
  std::string text(const std::string& key) {
    if (auto* label = element<QLabel>(key)) return label->text().toStdString();
    if (auto* edit = element<QLineEdit>(key)) return edit->text().toStdString();
    return "<none: " + key + ">";
  }
  void typeInto(const std::string& key, const std::string& typed) {
    auto* edit = element<QLineEdit>(key);
    ASSERT_NE(edit, nullptr) << key;
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(typed));
  }
  Json stored(std::int64_t id) { return store().records().get("invoice", id)->values; }

  std::vector<std::string> asked;
  bool answer = false;
};

TEST_F(RecordPageTest, TheSearchOpensAStoredRecordWhoseFormulaAndTransitionsFollowEachKeystroke) {
  testing::buildApp(folder(), invoiceOps());
  const std::int64_t id = testing::addRecord(
      folder(), "invoice",
      Json{{"note", "Acme order"}, {"qty", 2}, {"price", "5.00"}, {"reference", "A-1"}});
  openThroughStart(folder());
  auto* search = element<QLineEdit>("global-search");
  QTest::keyClicks(search, "Acme");
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_EQ(shownPage(), "record invoice " + std::to_string(id));
  EXPECT_EQ(shell().stackDepth(), 2);
  EXPECT_EQ(text("record-title"), "INV-0001");
  EXPECT_EQ(text("input qty"), "2");
  EXPECT_EQ(text("input price"), "5.00");
  EXPECT_EQ(text("input total"), "10.00");
  auto* send = element<QPushButton>("transition send");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->isEnabled());
  EXPECT_FALSE(element<QPushButton>("record-save")->isEnabled());

  const std::string before = bytesOf(folder() / "app.db");
  QWidget* qtyInput = element("input qty");
  typeInto("input qty", "0");
  EXPECT_EQ(element("input qty"), qtyInput) << "the editor is kept, not rebuilt";
  EXPECT_EQ(text("input total"), "0.00");
  EXPECT_FALSE(send->isEnabled());
  EXPECT_EQ(send->toolTip().toStdString(), "Send needs total > 0");
  typeInto("input qty", "3");
  EXPECT_EQ(text("input total"), "15.00");
  EXPECT_TRUE(send->isEnabled());
  EXPECT_EQ(bytesOf(folder() / "app.db"), before);
  EXPECT_EQ(stored(id)["qty"], 2);
  EXPECT_TRUE(page().dirty());
  EXPECT_TRUE(element<QPushButton>("record-save")->isEnabled());

  click("transition send");
  EXPECT_EQ(stored(id)["qty"], 3);
  EXPECT_EQ(stored(id)["status"], "sent");
  EXPECT_FALSE(page().dirty());
  EXPECT_EQ(element("transition send"), nullptr);
}

TEST_F(RecordPageTest, ANewRecordShowsTheRefusalKeepsTheDraftAndBecomesStored) {
  openShop();
  shell().openRecord("invoice", std::nullopt);
  EXPECT_EQ(shownPage(), "record invoice new");
  EXPECT_EQ(text("record-title"), "New invoice");
  EXPECT_EQ(element<QPushButton>("record-save")->text(), "Create");
  EXPECT_EQ(element("record-delete"), nullptr);
  EXPECT_EQ(element<QPushButton>("record-back")->toolTip(), "Back to invoices");
  EXPECT_TRUE(element("record-error")->isHidden());

  typeInto("input qty", "4");
  click("record-save");
  EXPECT_FALSE(element("record-error")->isHidden());
  EXPECT_FALSE(text("record-error").empty());
  EXPECT_EQ(text("error reference"), "Required");
  EXPECT_FALSE(element("error reference")->isHidden());
  EXPECT_TRUE(element("error qty")->isHidden());
  EXPECT_EQ(text("input qty"), "4");
  EXPECT_EQ(page().recordId(), std::nullopt);
  EXPECT_TRUE(store().records().list("invoice").empty());

  typeInto("input reference", "B-7");
  click("record-save");
  ASSERT_TRUE(page().recordId().has_value());
  const Json values = stored(*page().recordId());
  EXPECT_EQ(values["qty"], 4);
  EXPECT_EQ(values["reference"], "B-7");
  EXPECT_EQ(values["status"], "draft");
  EXPECT_TRUE(element("record-error")->isHidden());
  EXPECT_EQ(element<QPushButton>("record-save")->text(), "Save");
  EXPECT_NE(element("record-delete"), nullptr);
  EXPECT_EQ(shell().stackDepth(), 2);
}

TEST_F(RecordPageTest, SavingKeepsWhatAnotherWriterChangedInTheMeantime) {
  openShop();
  const std::int64_t id =
      store().records().save("invoice", Json{{"note", "first"}, {"qty", 1}, {"reference", "C-1"}});
  shell().openRecord("invoice", id);
  typeInto("input qty", "5");
  // An automation writes another field while the person edits.
  Records automation(store().app(), RecordsOptions{"automation:x", false, nullptr});
  automation.save("invoice", Json{{"note", "changed by automation"}}, id);
  store().changed();
  EXPECT_EQ(text("input note"), "first") << "a dirty page keeps its draft";
  click("record-save");
  const Json values = stored(id);
  EXPECT_EQ(values["qty"], 5);
  EXPECT_EQ(values["note"], "changed by automation");
  EXPECT_EQ(text("input note"), "changed by automation");
}

TEST_F(RecordPageTest, DeleteAsksFirstAndShowsTheStoresRefusal) {
  openShop();
  const std::int64_t customer = store().records().save("customer", Json{{"name", "Ann"}});
  const std::int64_t id = store().records().save(
      "invoice", Json{{"note", "gone soon"}, {"reference", "D-1"}, {"customer", customer}});
  shell().openRecord("customer", customer);
  answer = true;
  click("record-delete");
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "Delete this customer? / Its lines go with it. This cannot be undone."}));
  EXPECT_FALSE(element("record-error")->isHidden());
  EXPECT_EQ(text("record-error"), "1 Invoice still refer to this customer");
  EXPECT_EQ(shell().stackDepth(), 2);

  shell().openRecord("invoice", id);
  auto* remove = page().findChild<QPushButton*>("record-delete");
  ASSERT_NE(remove, nullptr);
  answer = false;
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_TRUE(store().records().get("invoice", id).has_value());
  answer = true;
  QTest::mouseClick(remove, Qt::LeftButton);
  settle();
  EXPECT_FALSE(store().records().get("invoice", id).has_value());
  EXPECT_EQ(shell().stackDepth(), 1);
}

TEST_F(RecordPageTest, DateTimesAreTypedInLocalTimeAndStoredInUtc) {
  const ZoneFixed zone("Europe/Berlin");
  openShop();
  const std::int64_t id = store().records().save("invoice", Json{{"reference", "E-1"}});
  shell().openRecord("invoice", id);
  typeInto("input due", "2026-07-01 10:30");
  click("record-save");
  EXPECT_EQ(stored(id)["due"], "2026-07-01T08:30:00.000Z");
  EXPECT_EQ(text("input due"), "2026-07-01 10:30");
}

TEST(FieldValues, MoneyAndPercentRoundTripWithoutDrift) {
  const Field money("f1", "price", FieldType::Money);
  const Field percent("f2", "rate", FieldType::Percent);
  struct Case {
    const Field& field;
    Json stored;
    Json draft;
  } cases[] = {
      {money, 1234, "12.34"},    {money, -5, "-0.05"},      {money, 100, "1.00"},
      {money, nullptr, nullptr}, {percent, 0.07, "7"},      {percent, 0.155, "15.5"},
      {percent, 1.0, "100"},     {percent, 0.0001, "0.01"}, {percent, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    EXPECT_EQ(toDraft(c.field, c.stored), c.draft);
    if (c.field.type == FieldType::Percent) {
      EXPECT_EQ(typedValue(c.field, c.draft), c.stored);
    } else {
      EXPECT_EQ(coerce(c.field, typedValue(c.field, c.draft)), c.stored);
    }
  }
  EXPECT_EQ(typedValue(percent, " "), nullptr);
  EXPECT_EQ(typedValue(percent, "lots"), "lots");
}

}  // namespace
}  // namespace corvanta
