// Sets the default locale for one test and puts the old one back, so that a
// test of counts reads them as a chosen locale writes them.

#pragma once

#include <QtCore/QLocale>

namespace corvanta::testing {

class LocaleScope {
 public:
  explicit LocaleScope(const QLocale& locale) : _old(QLocale()) { QLocale::setDefault(locale); }
  ~LocaleScope() { QLocale::setDefault(_old); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  QLocale _old;
};

}  // namespace corvanta::testing
