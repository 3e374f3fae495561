// Counts as the person's locale writes them, wherever the screens show one.

#include <gtest/gtest.h>
#include <QtCore/QLocale>

#include <string>
#include <vector>

#include "cell_parts.h"
#include "support/locale_scope.h"

namespace corvanta {
namespace {

TEST(CountText, CountsAreGroupedAsTheLocaleGroupsThem) {
  struct Case {
    QLocale locale;
    std::int64_t count;
    const char* number;
    const char* counted;
  };
  // The grouping sign follows the locale, but the noun stays English: German writes "62.449 rows".
  // The noun is passed in the singular and gains its "s" for every count here but 1, zero
  // included.
  const std::vector<Case> cases = {
      {QLocale(QLocale::English, QLocale::UnitedStates), 1000000, "1,000,000", "1,000,000 rows"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 999, "999", "999 rows"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 1, "1", "1 row"},
      {QLocale(QLocale::German, QLocale::Germany), 62449, "62.449", "62.449 rows"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 0, "0", "0 rows"},
  };
  for (const Case& c : cases) {
    // The two functions take no locale argument, so the scope has to be alive while they build
    // their text.
    testing::LocaleScope scope(c.locale);
    EXPECT_EQ(detail::numberText(c.count), c.number) << c.count;
    EXPECT_EQ(detail::countedText(c.count, "row"), c.counted) << c.count;
  }
}

}  // namespace
}  // namespace corvanta
