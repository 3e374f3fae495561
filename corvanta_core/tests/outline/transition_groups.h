#pragma once
// The check both transition tests make: a scanned transition line holds the
// groups the transition pattern's match of the same line captured.

#include <gtest/gtest.h>

#include <string_view>

#include "base/regex.h"
#include "outline/line_scan.h"
#include "outline/text_helpers.h"

namespace corvanta::detail::scan {

inline void expectTransitionGroups(const Transition& found, const base::RegexMatch& m,
                                   std::string_view line) {
  EXPECT_EQ(found.name.text, m.str(1)) << line;
  EXPECT_EQ(found.from.text, m.str(2)) << line;
  EXPECT_EQ(found.to.text, m.str(3)) << line;
  ASSERT_EQ(found.condition.has_value(), m.matched(4)) << line;
  if (found.condition) {
    EXPECT_EQ(*found.condition, trimmed(trimmed(m.str(4)).substr(4))) << line;
  }
  ASSERT_EQ(found.required.has_value(), m.matched(5)) << line;
  if (found.required) {
    EXPECT_EQ(*found.required, m.str(5).substr(requiresHeadLength(m.str(5)))) << line;
  }
}

}  // namespace corvanta::detail::scan
