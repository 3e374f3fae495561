#include "outline/line_shapes.h"

#include <string>

#include "outline/line_scan.h"
#include "outline/patterns.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"
#include "outline/token_shapes.h"

namespace corvanta::detail {
namespace {

template <std::size_t N>
bool startsWithWordAndSpace(std::string_view text, const char (&word)[N]) {
  constexpr std::size_t size = N - 1;
  return text.size() > size && text.starts_with(word) && isSpace(text[size]);
}

// Transition and rule lines are told by their full form: such a line with
// a bracket is one when its reader reads it or it is no head, so that a
// rule whose message holds "[" stays a rule.
bool isLogicStart(std::string_view text, std::string_view word) {
  return text.starts_with(word) && isLogicLine(trimmed(text));
}

bool readsHead(std::string_view t) {
  std::string room;
  return scan::head(t, room).has_value();
}

// A step line is its head (the text before its colon) and the colon with
// the body.
constexpr std::string_view kStepLine =
    R"(^step\s+([a-z]+)(?:\s+(?!when\b|to\b)([A-Za-z_][A-Za-z0-9_]*))?(?:\s+to\s+(.+?))?(?:\s+when\s+(.+?))?\s*:\s*(.*)$)";

constexpr std::array<LineShapeRow, 8> kRows = {{
    {LineShape::Summary, "summary", R"(^summary\s+)",
     R"(^summary\s+([A-Za-z0-9_ ]+?)\s*(\[\s*([a-z]+)\s*\])?\s*:\s*(.+)$)",
     [](std::string_view text) { return startsWithWordAndSpace(text, "summary"); },
     [](std::string_view t) { return outlinePatterns().summaryLine.matches(t); }},
    {LineShape::List, "list", R"(^list\s*:(\s|$))", R"(^list\s*:(?:\s+(.*))?$)", isListStart,
     [](std::string_view t) { return scan::list(t).has_value(); }},
    {LineShape::View, "view", R"(^view\s+[A-Za-z0-9_ ]+(\[[a-z ]*\])?\s*:)",
     R"(^view\s+([A-Za-z0-9_ ]+?)\s*(\[\s*([a-z]+)\s*\])?\s*:\s*(.*)$)", isViewStart,
     [](std::string_view t) { return scan::view(t).has_value(); }},
    {LineShape::Transition, "transition", R"(^transition\s+[^\[]*$)",
     R"(^transition\s+([A-Za-z0-9_ ]+?)\s*:\s*(\*|[A-Za-z0-9_ ]+?)\s*>\s*([A-Za-z0-9_ ]+?)(\s+when\s+.+?)?(,\s*requires\s+[A-Za-z0-9_, ]+)?$)",
     [](std::string_view text) { return isLogicStart(text, "transition"); },
     [](std::string_view t) { return scan::transition(t).has_value(); }},
    {LineShape::Rule, "rule", R"(^rule\s+[^\[]*$)",
     R"re(^rule\s+([A-Za-z0-9_ ]+?)\s*:\s*(.+?)\s+else\s+"(.*)"$)re",
     [](std::string_view text) { return isLogicStart(text, "rule"); },
     [](std::string_view t) { return scan::rule(t).has_value(); }},
    {LineShape::Automation, "automation", R"(^automation\s)",
     R"(^automation\s+([A-Za-z0-9_ ]+?)\s*(\((?:off|paused|on)\))?\s*:\s*(.*)$)",
     [](std::string_view text) { return startsWithWordAndSpace(text, "automation"); },
     [](std::string_view t) { return scan::automation(t).has_value(); }},
    {LineShape::Step, "step", R"(^step\s)", kStepLine,
     [](std::string_view text) { return startsWithWordAndSpace(text, "step"); },
     [](std::string_view t) { return scan::step(t).has_value(); }},
    {LineShape::Head, "", "",
     R"(^([a-z][a-z0-9_]*)\s+\[(master|document|log|line of ([a-z][a-z0-9_]*))\]\s*(.*)$)",
     [](std::string_view) { return false; }, readsHead},
}};

// Told by the rows' readers of their starts, which the compiler sees here.
bool starts(LineShape shape, std::string_view text) {
  return kRows[static_cast<std::size_t>(shape)].starts(text);
}

}  // namespace

const std::array<LineShapeRow, 8>& lineShapes() { return kRows; }

LineShape elementShape(std::string_view text) {
  // Each element line starts with its own word, so the first character
  // picks the one or two rows worth a closer look.
  const auto starts = [&](LineShape shape) { return detail::starts(shape, text); };
  switch (text.front()) {
    case 's':
      if (starts(LineShape::Summary)) return LineShape::Summary;
      return starts(LineShape::Step) ? LineShape::Step : LineShape::None;
    case 'l':
      return starts(LineShape::List) ? LineShape::List : LineShape::None;
    case 'v':
      return starts(LineShape::View) ? LineShape::View : LineShape::None;
    case 't':
      return starts(LineShape::Transition) ? LineShape::Transition : LineShape::None;
    case 'r':
      return starts(LineShape::Rule) ? LineShape::Rule : LineShape::None;
    case 'a':
      return starts(LineShape::Automation) ? LineShape::Automation : LineShape::None;
    default:
      return LineShape::None;
  }
}

}  // namespace corvanta::detail
