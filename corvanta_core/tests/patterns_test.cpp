/*
 * Checks that a named pattern expands into a fixed, ordered list of operation calls for an entity.
 * The calls are flattened into text, one per line, and compared with literal listings, so their
 * order, arguments and JSON key order all count. Further tests run each offered name once and
 * check the exception for an unknown one.
 */
#include "corvanta_core/patterns.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvanta {
namespace {

// One call per line: op, then the argument object as compact JSON.
std::string callsText(const std::vector<OpCall>& calls) {
  std::string text;
  // Each call ends with a newline, the last one too, which is why the expected listings close on a
  // line of their own.
  for (const OpCall& call : calls) text += call.op + " " + base::dumpCompact(call.args) + "\n";
  return text;
}

TEST(PatternsTest, EachPatternGivesItsCallsInOrder) {
  // The two contact rows differ only in exists: a new entity gets its kind in set_entity, an
  // existing one is named without it. In the rows shown, a tune follows the call that creates what
  // it tunes, as with item.code, and set_lines comes before the fields of invoice_line. The raw
  // strings need the delimiter c, because sum(lines.amount)" contains the two characters that
  // would end a plain raw string.
  const struct {
    const char* pattern;
    const char* entity;
    bool exists;
    const char* calls;
  } cases[] = {
      {"contact", "client", false,
       R"c(set_entity {"name":"client","kind":"master"}
set_field {"entity":"client","name":"phone","type":"phone"}
set_field {"entity":"client","name":"email","type":"email"}
set_field {"entity":"client","name":"address","type":"long_text"}
set_field {"entity":"client","name":"notes","type":"long_text"}
)c"},
      {"contact", "client", true,
       R"c(set_entity {"name":"client"}
set_field {"entity":"client","name":"phone","type":"phone"}
set_field {"entity":"client","name":"email","type":"email"}
set_field {"entity":"client","name":"address","type":"long_text"}
set_field {"entity":"client","name":"notes","type":"long_text"}
)c"},
      {"catalog", "item", false,
       R"c(set_entity {"name":"item","kind":"master"}
set_field {"entity":"item","name":"code","type":"text"}
tune {"name":"item.code","prop":"unique","value":"true"}
set_field {"entity":"item","name":"unit_price","type":"money"}
set_field {"entity":"item","name":"active","type":"boolean"}
tune {"name":"item.active","prop":"default","value":"true"}
)c"},
      {"category", "group", false, R"c(set_entity {"name":"group","kind":"master"}
)c"},
      {"document", "invoice", false,
       R"c(set_entity {"name":"invoice","kind":"document"}
set_lines {"entity":"invoice"}
set_field {"entity":"invoice_line","name":"qty","type":"decimal"}
tune {"name":"invoice_line.qty","prop":"default","value":"1"}
set_field {"entity":"invoice_line","name":"unit_price","type":"money"}
set_formula {"entity":"invoice_line","name":"amount","formula":"qty * unit_price"}
set_formula {"entity":"invoice","name":"total","formula":"sum(lines.amount)"}
set_states {"entity":"invoice","states":["draft","confirmed","done"]}
)c"},
      {"task", "job", false,
       R"c(set_entity {"name":"job","kind":"document"}
set_field {"entity":"job","name":"title","type":"text","required":true}
tune {"name":"job","prop":"title","value":"title"}
set_field {"entity":"job","name":"due_date","type":"date"}
set_field {"entity":"job","name":"priority","type":"choice","options":["low","normal","high"]}
tune {"name":"job.priority","prop":"default","value":"normal"}
set_states {"entity":"job","states":["todo","doing","done"]}
)c"},
      {"log", "expense", true,
       R"c(set_entity {"name":"expense"}
set_field {"entity":"expense","name":"amount","type":"money"}
set_field {"entity":"expense","name":"note","type":"text"}
)c"},
  };
  for (const auto& c : cases) {
    // Names the pattern in a failure message, as the compared texts alone give only the calls.
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(callsText(expandPattern(c.pattern, c.entity, c.exists)), c.calls);
  }
}

TEST(PatternsTest, EveryOfferedPatternExpands) {
  // Goes through the published list, so a name added there without an expansion fails here, by an
  // empty result or by the exception.
  for (std::string_view name : kPatternNames) {
    EXPECT_FALSE(expandPattern(name, "thing", false).empty()) << name;
  }
}

TEST(PatternsTest, AnUnknownPatternIsTheCallersMistake) {
  try {
    // Names are matched with their case: "contact" expands, "Contact" does not.
    expandPattern("Contact", "client", false);
    // Reached only if nothing was thrown. An exception of another type is not caught below and
    // fails the test as well.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unknown pattern Contact");
  }
}

}  // namespace
}  // namespace corvanta
