// Pictures of the outline page in both themes (shots.outline): pending
// operations with their dry run, a refusal, a conflict, the editor with a
// problem, change bars and the completion popup, and the text regenerated
// after an apply.

#include "corvanta_app/outline_editor.h"
#include "support/outline_fixture.h"

namespace corvanta {
namespace {

class OutlinePictures : public testing::OutlineScreens<testing::PictureTest> {};

TEST_P(OutlinePictures, PendingRefusedConflictingAndTheEditor) {
  openOutline();
  insertAfter("customer [master]\n", "  phone:phone\n  tier[gold|silver]\n");
  insertAfter("visit [log]\n", "  minutes:integer\n");
  _loop.runFor(OutlinePage::kPreviewDelay);
  ASSERT_TRUE(page()->previews().has_value());
  click("op-line 1");
  EXPECT_EQ(shoot("outline-pending").size(), QSize(1280, 800));
  // The editor's hint, box and scroll bars keep clear of the rule before
  // the operations.
  QWidget* rule = element("outline-sides-rule");
  ASSERT_NE(rule, nullptr);
  const int ruleLeft = rule->mapTo(&host(), QPoint(0, 0)).x();
  for (QWidget* part : page()->editor().findChildren<QWidget*>()) {
    if (!part->isVisible()) continue;
    EXPECT_LE(part->mapTo(&host(), QPoint(part->width() - 1, 0)).x(), ruleLeft - 8)
        << part->objectName().toStdString() << " " << part->metaObject()->className();
  }

  insertAfter("invoice [document]\n", "  total=nosuch * 2\n");
  click("outline-apply");
  settle();
  ASSERT_TRUE(page()->refusal().has_value());
  shoot("outline-refusal");

  page()->revert();
  conflictOnCustomerNote();
  ASSERT_FALSE(page()->conflicts().empty());
  shoot("outline-conflict");

  page()->revert();
  insertAfter("visit [log]\n", "  minutes:integer\n  ???\n");
  const std::string all = text();
  int line = 0;
  for (std::size_t at = 0; at < all.find("  ???"); ++at) line += all[at] == '\n';
  page()->editor().setCursor(line - 1, 18);
  view().setFocus();
  QTest::keyClick(&view(), Qt::Key_Return);
  QTest::keyClicks(&view(), "  list: n");
  settle();
  ASSERT_NE(page()->editor().completion(), nullptr);
  shoot("outline-editor");
}

TEST_P(OutlinePictures, TheTextRegeneratedAfterApply) {
  openOutline();
  insertAfter("visit [log]\n", "  minutes:text\n");
  click("outline-apply");
  settle();
  ASSERT_EQ(page()->status(), "applied 1 operation; outline regenerated from the model");
  shoot("outline-applied");
}

VEMILOTA_BOTH_THEMES(OutlinePictures);

}  // namespace
}  // namespace corvanta
