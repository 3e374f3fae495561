// What the field controls paint, in both themes: a choice's drop-down
// arrow is the same line icon as the record picker's, in the muted ink, and
// each line of the record picker draws its distinguishing detail whole.

#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QStyleOptionComboBox>

#include <algorithm>
#include <cstdlib>

#include "line_icons.h"
#include "support/record_fixture.h"

namespace corvanta {
namespace {

using base::Json;

using FieldLooks = testing::RecordScreens<testing::PictureTest>;

// The largest difference of one channel between two colours.
int apart(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

// How closely `part` is found in `image` inside `within`: the least, over
// every place, of the largest difference of a pixel there.
int bestMatch(const QImage& image, const QImage& part, const QRect& within) {
  int best = 255;
  for (int top = within.top(); top + part.height() <= within.bottom() + 1; ++top) {
    for (int left = within.left(); left + part.width() <= within.right() + 1; ++left) {
      int worst = 0;
      for (int y = 0; y < part.height() && worst < best; ++y) {
        for (int x = 0; x < part.width() && worst < best; ++x) {
          worst =
              std::max(worst, apart(image.pixelColor(left + x, top + y), part.pixelColor(x, y)));
        }
      }
      best = std::min(best, worst);
    }
  }
  return best;
}

TEST_P(FieldLooks, AChoiceDropArrowIsTheRecordPickersLineIcon) {
  openShop();
  shell().openRecord("thing", std::nullopt);
  auto* colour = element<QComboBox>("input colour");
  ASSERT_NE(colour, nullptr);
  settle();
  QStyleOptionComboBox option;
  option.initFrom(colour);
  option.subControls = QStyle::SC_All;
  const QRect arrow = colour->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                      QStyle::SC_ComboBoxArrow, colour);
  ASSERT_GE(arrow.width(), 16);
  const QImage drawn = colour->grab().toImage();
  const QColor ground = drawn.pixelColor(arrow.left() + 1, arrow.top() + 2);
  QImage icon(16, 16, QImage::Format_ARGB32);
  icon.fill(ground);
  {
    QPainter painter(&icon);
    painter.drawPixmap(
        0, 0,
        detail::lineIcon(detail::LineIcon::DropDown, scheme().onSurfaceVariant).pixmap(16, 16));
  }
  EXPECT_LE(bestMatch(drawn, icon, arrow.adjusted(-2, -2, 2, 2) & drawn.rect()), 8);
  // Nothing else is drawn there: no button around the arrow.
  const auto inked = [&ground](const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (apart(image.pixelColor(x, y), ground) > 8) ++count;
      }
    }
    return count;
  };
  EXPECT_LE(inked(drawn, arrow & drawn.rect()), inked(icon, icon.rect()));
}

TEST_P(FieldLooks, EachPickerLineDrawsItsDetailWhole) {
  openShop();
  // Short and long, letters and figures: eliding to a rounded width cut some
  // of them to an ellipsis.
  const char* details[] = {"north", "south", "W", "12", "A-4", "Leeds", "Oak Ltd", "2026-05-01"};
  for (const char* detail : details) {
    records().save("customer", Json{{"name", "Raven"}, {"note", detail}});
  }
  shell().openRecord("thing", std::nullopt);
  click("input owner");
  settle();
  QDialog* picker = dialog("pick-dialog");
  ASSERT_NE(picker, nullptr);
  auto* list = in<QListWidget>(picker, "pick-list");
  ASSERT_EQ(list->count(), static_cast<int>(std::size(details)));
  list->setCurrentRow(-1);
  settle();
  const QImage drawn = list->viewport()->grab().toImage();
  const QFontMetrics metrics(list->font());
  for (int row = 0; row < list->count(); ++row) {
    const QString detail = list->item(row)->data(Qt::UserRole + 1).toString();
    SCOPED_TRACE(detail.toStdString());
    const QRect line = list->visualItemRect(list->item(row));
    const QColor ground = drawn.pixelColor(line.right(), line.center().y());
    // The detail lies in the line's right half, the title far to the left.
    int first = -1;
    int last = -1;
    for (int x = line.center().x(); x <= line.right(); ++x) {
      for (int y = line.top(); y <= line.bottom(); ++y) {
        if (apart(drawn.pixelColor(x, y), ground) < 64) continue;
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
    ASSERT_GE(first, 0) << "no detail drawn";
    EXPECT_GE(last - first + 1, metrics.horizontalAdvance(detail) - 3)
        << "the detail is cut to " << last - first + 1 << " pixels";
  }
  press("pick-cancel", picker);
  settle();
}

VEMILOTA_BOTH_THEMES(FieldLooks);

}  // namespace
}  // namespace corvanta
