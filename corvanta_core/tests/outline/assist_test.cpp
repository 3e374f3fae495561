/*
 * Pins the exact answers of the outline editor helpers: folding ranges, hover descriptions, jump
 * targets and completions. Each helper gets the whole text again, and all but folding also take a
 * zero-based line and column, so the cases need no shared editor state and can run in any order.
 * Most cases query one sample outline or append a few lines to it, then compare whole results,
 * including the order of suggestions. The last test feeds in malformed text and only requires that
 * the calls return.
 */
#include "corvanta_core/outline/assist.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

using Texts = std::vector<std::string>;

constexpr const char* kText =
    "app shop\n"                                                                        // 0
    "tag [master] name\n"                                                               // 1
    "# the people we sell to\n"                                                         // 2
    "customer [master] name*, email: email, tier [gold|silver], region -> region\n"     // 3
    "  # used for search\n"                                                             // 4
    "  # and for sorting\n"                                                             // 5
    "  labels -> tag[]*\n"                                                              // 6
    "order [document] number:auto, customer -> customer, status(new>open>done|lost)\n"  // 7
    "  total = round(customer.tier, 2)\n"                                               // 8
    "  transition ship: open > done when customer.city, requires customer\n"            // 9
    "  list: number, total\n"                                                           // 10
    "\n"                                                                                // 11
    "summary sales: sum(total) of order; by status\n"                                   // 12
    "summary odd: count of client\n";                                                   // 13

TEST(OutlineFolds, BlocksOfIndentedLines) {
  EXPECT_EQ(outlineFolds(kText), (std::vector<OutlineFold>{{3, 7}, {7, 11}}));
  EXPECT_EQ(outlineFolds("a [master]\n  x\n  y\n\nb [log]\nc [log]\n\nd [log]\n  \n  z\n"
                         "e [log]\n  # c\n  w"),
            (std::vector<OutlineFold>{{0, 3}, {10, 13}}));
}

TEST(OutlineDescribe, Table) {
  const struct {
    int line;
    int column;
    // An unknown entity or field gets a message saying so; nullopt means there is nothing to
    // describe, as on an empty line or past the end of a line.
    std::optional<std::string> answer;
  } cases[] = {
      {3, 3, "customer: master, 5 fields — the people we sell to"},
      {7, 44, "customer: master, 5 fields — the people we sell to"},
      {13, 23, "no entity client yet"},
      {3, 27, "customer.email: an email address"},
      {3, 33, "email: an email address"},
      {6, 4, "customer.labels: link to several tag, required — used for search"},
      {3, 19, "customer.name: text, required"},
      {3, 46, "gold: an option"},
      {8, 27, "customer.tier: one of gold, silver"},
      {8, 10, "round(x, places)"},
      {9, 47, "customer.city: no such field"},
      {9, 23, "open: a state of order, new > open > done | lost"},
      {7, 65, "open: a state of order, new > open > done | lost"},
      {7, 55, "order.status: status: new > open > done | lost"},
      {12, 20, "order.total: = round(customer.tier, 2)"},
      {12, 38, "group by a field; month(date) for a date"},
      {12, 27, "the entity whose records are measured"},
      {12, 31, "order: document, 4 fields"},
      {10, 3, "list: columns; sort field or -field; group by field"},
      {13, 15, std::nullopt},
      {1, 14, "tag.name: text"},
      {0, 5, std::nullopt},
      {11, 0, std::nullopt},
      {14, 0, std::nullopt},
      {-1, 0, std::nullopt},
      {3, 500, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outlineDescribe(kText, c.line, c.column), c.answer) << c.line << ":" << c.column;
  }
}

// Function names match in any case, and ROUND is described by its lower-case signature.
TEST(OutlineDescribe, TypesAndFunctions) {
  EXPECT_EQ(outlineDescribe("t [master] a:currency", 0, 14), "currency: an amount");
  EXPECT_EQ(outlineDescribe("t [master] a:colour", 0, 14), "colour: not a type");
  EXPECT_EQ(outlineDescribe("t [master] a = ROUND(x)", 0, 17), "round(x, places)");
  EXPECT_EQ(outlineDescribe("t [master] a = foo(x)", 0, 16), "foo: not a function");
  EXPECT_EQ(outlineDescribe("t [master] a:auto", 0, 14), "auto: numbered for you");
}

// Targets are the start of the declaring name. A state used in a transition leads to the status
// field, {7, 52}, not to the state inside its brackets. A cursor already on a declaration, such as
// {7, 2}, gives nullopt, as does an undeclared name.
TEST(OutlineDefinition, Table) {
  const struct {
    int line;
    int column;
    std::optional<OutlinePosition> answer;
  } cases[] = {
      {7, 44, OutlinePosition{3, 0}},
      {6, 13, OutlinePosition{1, 0}},
      {8, 27, OutlinePosition{3, 39}},
      {8, 24, OutlinePosition{7, 30}},
      {8, 17, OutlinePosition{7, 30}},
      {9, 65, OutlinePosition{7, 30}},
      {9, 23, OutlinePosition{7, 52}},
      {7, 60, std::nullopt},
      {7, 2, std::nullopt},
      {12, 20, OutlinePosition{8, 2}},
      {9, 47, std::nullopt},
      {13, 23, std::nullopt},
      {20, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outlineDefinition(kText, c.line, c.column), c.answer) << c.line << ":" << c.column;
  }
}

Texts texts(const OutlineCompletion& completion) {
  Texts out;
  for (const OutlineSuggestion& s : completion.suggestions) out.push_back(s.text);
  return out;
}

// Builds the list expected where an expression may start: the given names, then the functions in
// this fixed order, then the operators. Comparison is by order, so a new function must be inserted
// here at the place where it is offered. Nothing is deduplicated: with count as the head, count is
// expected twice.
Texts withFunctions(Texts head, Texts tail = {"and", "or", "not"}) {
  for (const char* f :
       {"if",       "coalesce", "is_blank", "round",        "abs",      "floor", "ceil",  "min",
        "max",      "sum",      "count",    "avg",          "concat",   "upper", "lower", "len",
        "contains", "today",    "now",      "days_between", "add_days", "year",  "month"}) {
    head.push_back(f);
  }
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Puts the cursor behind the last character, as if the text had just been typed.
OutlineCompletion completeAtEnd(const std::string& text) {
  // Without a newline rfind returns npos, and adding 1 wraps to 0, the start of the only line.
  const std::size_t lineStart = text.rfind('\n') + 1;
  int line = 0;
  for (char c : text) line += c == '\n';
  return outlineCompletions(text, line, static_cast<int>(text.size() - lineStart));
}

TEST(OutlineCompletions, Table) {
  // Since base already declares tag, customer and order, they appear among the entity suggestions.
  // The entity being typed is offered as a link target, but not after "line of"; likewise a
  // computed field is not offered inside its own formula.
  const std::string base = kText;
  const struct {
    std::string text;
    Texts suggestions;
  } cases[] = {
      {base + "x [master] a -> ", {"tag", "customer", "order", "x"}},
      {base + "x [master] a->c", {"customer"}},
      {base + "x [line of ", {"tag", "customer", "order"}},
      {base + "customer [", {"master", "document", "log", "line of"}},
      {base + "job [log]\n  ", {"transition", "rule", "list:", "view"}},
      {base + "", {"summary"}},
      {base + "summary s: count of ", {"tag", "customer", "order"}},
      {base + "job [log] status(new>open>done|lost)\n  transition t: ",
       {"*", "new", "open", "done", "lost"}},
      {base + "job [log] status(a>b)\n  transition t: a > ", {"a", "b"}},
      {base + "job [log] status(a>b)\n  transition t: a > b ", {"when", "requires"}},
      {base + "job [log] x, y\n  transition t: a > b, requires ", {"x", "y"}},
      {base + "job [log] x, status(a>b)\n  transition t: a > b when st", {"status"}},
      {base + "job [log] x, status(a>b)\n  rule r: status = \"", {"a", "b"}},
      {base + "job [log] x, k[p|q]\n  rule r: k != '", {"p", "q"}},
      {base + "job [log] x, k -> customer\n  rule r: k.tier == \"", {"gold", "silver"}},
      {base + "job [log] x, k -> customer\n  rule r: k.",
       {"name", "email", "tier", "region", "labels"}},
      {base + "job [log] x, y\n  list: x, ", {"x", "y"}},
      {base + "job [log] x, y\n  list: on ", {}},
      {base + "job [log] x, y\n  list:", {"x", "y", "when", "sort", "group by", "on home"}},
      {base + "job [log] x, y\n  view v: sort -", {"x", "y"}},
      {base + "job [log] x\n  view v: when ", withFunctions({"x"})},
      {base + "summary s: ", withFunctions({"count"})},
      {base + "summary s: sum(total) of order; ", {"by", "when"}},
      {base + "job [log] x, y = ro", {"round"}},
      {base + "job [log] x, y: t", {"text"}},
      {base + "job [log] x, y = ", withFunctions({"x"})},
      {base + "  # a comment ", {}},
      {base + "job [log] x\n  rule r", {}},
  };
  for (const auto& c : cases) {
    // Cuts the shared sample off the failure message, leaving only the appended text.
    EXPECT_EQ(texts(completeAtEnd(c.text)), c.suggestions) << c.text.substr(base.size());
  }
}

TEST(OutlineCompletions, FieldTypesAfterAColon) {
  const OutlineCompletion completion = completeAtEnd("order [log] x, y: ");
  // Must be an ASSERT: it leaves the test on a wrong size, before the indexing below could run
  // past the end.
  ASSERT_EQ(completion.suggestions.size(), 16u);
  EXPECT_EQ(completion.suggestions[4],
            (OutlineSuggestion{"money", OutlineTokenKind::Type, "an amount"}));
  EXPECT_EQ(completion.suggestions[12],
            (OutlineSuggestion{"choice", OutlineTokenKind::Type, "choice"}));
  EXPECT_EQ(completion.suggestions[15],
            (OutlineSuggestion{"auto", OutlineTokenKind::Type, "numbered for you"}));
}

// The word is the part before the cursor. Suggestions must begin with it in any case, so Na keeps
// name but drops notes.
TEST(OutlineCompletions, WordFilteringIgnoresCaseAndDropsTheCompleteWord) {
  const std::string text = "t [master] name, notes\n  list: Na";
  OutlineCompletion completion = outlineCompletions(text, 1, 10);
  EXPECT_EQ(completion.word, "Na");
  EXPECT_EQ(texts(completion), Texts{"name"});
  EXPECT_FALSE(completion.wordIsCandidate);
  completion = outlineCompletions("t [master] name, notes\n  list: name", 1, 12);
  EXPECT_EQ(completion.word, "name");
  EXPECT_EQ(texts(completion), Texts{});
  // Set when the typed word exactly equals a candidate, which is then left out of the list.
  EXPECT_TRUE(completion.wordIsCandidate);
  // A complete word that begins a longer one still offers the longer one.
  completion = completeAtEnd("order [log] due:date");
  EXPECT_EQ(texts(completion), Texts{"datetime"});
  EXPECT_TRUE(completion.wordIsCandidate);
  // The exact match is case-sensitive: Date is no candidate itself, so date stays on offer to
  // correct the case.
  completion = completeAtEnd("order [log] due:Date");
  EXPECT_EQ(texts(completion), (Texts{"date", "datetime"}));
  EXPECT_FALSE(completion.wordIsCandidate);
  // Column 500 is past the end of the line and acts as its end, unlike in outlineDescribe, which
  // answers nullopt there.
  completion = outlineCompletions("t [master] name, notes\n  list: n", 1, 500);
  EXPECT_EQ(texts(completion), (Texts{"name", "notes"}));
  EXPECT_EQ(completion.suggestions[0],
            (OutlineSuggestion{"name", OutlineTokenKind::FieldRef, "t.name: text"}));
}

// A line that does not exist or a negative column yields an empty result instead of an error.
TEST(OutlineCompletions, PositionsOutsideTheTextGiveNothing) {
  EXPECT_EQ(outlineCompletions("a", 1, 0).suggestions.size(), 0u);
  EXPECT_EQ(outlineCompletions("a", -1, 0).word, "");
  EXPECT_EQ(outlineCompletions("a\nb", 0, -5).word, "");
}

TEST(OutlineAssist, BrokenTextGivesAnswersNotCrashes) {
  // The first text needs the explicit length 18, because construction from a plain pointer would
  // stop at the embedded NUL. The others cover invalid UTF-8, unclosed brackets and quotes with
  // CRLF endings, and very long input. This array hides the texts() helper within the test.
  const std::string texts[] = {
      std::string("t [master] a\0b, c", 18),
      "t [master] \xff\xfe, \xc3(\n  rule r: x = '",
      "t [master] x[a|b, y(a>b, z->\r\n  transition t: a > \"\r\n",
      "summary s [: count of",
      "t [master] " + std::string(200000, 'a') + "\n  list: " + std::string(1000, ','),
  };
  for (const std::string& text : texts) {
    for (int line = 0; line < 3; ++line) {
      // Column 200001 falls inside the 200000-letter name of the last text and beyond the end of
      // every other line.
      for (int column : {0, 1, 5, 12, 14, 30, 200001}) {
        (void)outlineDescribe(text, line, column);
        (void)outlineDefinition(text, line, column);
        (void)outlineCompletions(text, line, column);
      }
    }
    (void)outlineFolds(text);
  }
  // Results are discarded above; a crash or an escaping exception is what would fail this test.
  SUCCEED();
}

}  // namespace
}  // namespace corvanta
