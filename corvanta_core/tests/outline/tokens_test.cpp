/*
 * Checks how the outline tokenizer cuts outline text into classified spans, and that asking for a
 * single line gives the same tokens as scanning the whole text. Two helpers make tokens readable:
 * one cuts each token's text out of its line, the other keeps line and columns and so also suits
 * non-ASCII texts. Expected lists are compared whole, so a missing, extra or reordered token
 * fails. The later tests replace exact lists with rules that must hold on huge or malformed input:
 * non-empty spans, order by start, and per-line results equal to the filtered full scan.
 */
#include "corvanta_core/outline/tokens.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "corvanta_core/outline/render.h"
#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using Texts = std::vector<std::string>;

// Each token as "<kind> <text>" (ASCII texts, where columns are bytes).
Texts spans(std::string_view text) {
  // Split the text the way tokens count lines, so that t.line can index the result directly. An
  // empty text still gives one empty line.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The condition looks for the next newline and the step moves one past it. For "a\nb" cut is 1,
  // "a" is pushed, start becomes 2 and the search ends.
  for (std::size_t cut; (cut = text.find('\n', start)) != std::string_view::npos; start = cut + 1) {
    lines.push_back(text.substr(start, cut - start));
  }
  // The piece after the last newline is not pushed by the loop. Without this a token on the last
  // line would index past the end of lines.
  lines.push_back(text.substr(start));
  Texts out;
  for (const OutlineToken& t : outlineTokens(text)) {
    out.push_back(
        std::string(tokenKindName(t.kind)) + " " +
        std::string(lines[static_cast<std::size_t>(t.line)].substr(
            static_cast<std::size_t>(t.start), static_cast<std::size_t>(t.end - t.start))));
  }
  return out;
}

// Each token as "line:start-end kind", counted from 0 with the end exclusive: Orders in "app
// Orders" is 0:4-10. Nothing is cut out of the text, so columns that differ from byte offsets do
// no harm here.
Texts positions(std::string_view text) {
  Texts out;
  for (const OutlineToken& t : outlineTokens(text)) out.push_back(toString(t));
  return out;
}

TEST(OutlineTokens, EmptyAndBlankTexts) {
  EXPECT_EQ(outlineTokens(""), std::vector<OutlineToken>{});
  // Lines holding only blanks or a tab give no tokens at all.
  EXPECT_EQ(outlineTokens("\n  \n\t\n"), std::vector<OutlineToken>{});
}

TEST(OutlineTokens, AppLineOnlyBeforeContent) {
  EXPECT_EQ(positions("app Orders"), (Texts{"0:0-3 keyword", "0:4-10 name"}));
  EXPECT_EQ(positions("# c\n\napp Orders"),
            (Texts{"0:0-3 comment", "2:0-3 keyword", "2:4-10 name"}));
  // After an entity line the same words are one field token, blank included, and not a keyword
  // with a name.
  EXPECT_EQ(spans("t [master] x\napp Orders"),
            (Texts{"entity t", "punctuation [", "keyword master", "punctuation ]", "field x",
                   "field app Orders"}));
}

TEST(OutlineTokens, CommentsAndPlaceholder) {
  // A comment runs to the end of its line: "# note" would end at column 8, and the two trailing
  // blanks take it to 10.
  EXPECT_EQ(positions("  # note  "), Texts{"0:2-10 comment"});
  // The placeholder for an outline without entities is classed as a comment, but its token ends at
  // the closing bracket, column 17, without the trailing blanks.
  EXPECT_EQ(positions("app a\n(no entities yet)  "),
            (Texts{"0:0-3 keyword", "0:4-5 name", "1:0-17 comment"}));
}

// One row per line form, most differing in which words count as keywords. SORT is a keyword in
// capitals, while By in a summary is a plain fieldRef. A name is a function only before a bracket:
// sum(total) against count of order. In the last row the bracket is not closed, and bar gets no
// token.
TEST(OutlineTokens, LineForms) {
  const struct {
    const char* line;
    Texts spans;
  } cases[] = {
      {"customer [master] name*, email: email, tier [gold|silver]",
       {"entity customer", "punctuation [", "keyword master", "punctuation ]", "field name",
        "operator *", "punctuation ,", "field email", "punctuation :", "type email",
        "punctuation ,", "field tier", "punctuation [", "option gold", "operator |",
        "option silver", "punctuation ]"}},
      {"order line [line of order] product -> product, total = qty * price",
       {"entity order line", "punctuation [", "keyword line", "keyword of", "entityRef order",
        "punctuation ]", "field product", "operator ->", "entityRef product", "punctuation ,",
        "field total", "operator =", "fieldRef qty", "operator *", "fieldRef price"}},
      {"  transition ship: open > shipped when paid, requires carrier",
       {"keyword transition", "name ship", "punctuation :", "state open", "operator >",
        "state shipped", "keyword when", "fieldRef paid", "punctuation ,", "keyword requires",
        "fieldRef carrier"}},
      {"  transition ship: * > shipped",
       {"keyword transition", "name ship", "punctuation :", "operator *", "operator >",
        "state shipped"}},
      {"  list: name, total; sort -total; group by status",
       {"keyword list", "punctuation :", "fieldRef name", "punctuation ,", "fieldRef total",
        "punctuation ;", "keyword sort", "operator -", "fieldRef total", "punctuation ;",
        "keyword group by", "fieldRef status"}},
      {"  list: SORT total; as derived",
       {"keyword list", "punctuation :", "keyword SORT", "fieldRef total", "punctuation ;",
        "keyword as derived"}},
      {"  view open [board]: when x != 'a;b'; on home",
       {"keyword view", "name open", "punctuation [", "keyword board", "punctuation ]",
        "punctuation :", "keyword when", "fieldRef x", "operator !=", "string 'a;b'",
        "punctuation ;", "keyword on home"}},
      {"  rule big: round(total, 2) >= 10.5 and x != 'a;b' else \"too [small]\"",
       {"keyword rule", "name big", "punctuation :", "function round", "punctuation (",
        "fieldRef total", "punctuation ,", "number 2", "punctuation )",
        "operator >=", "number 10.5", "keyword and", "fieldRef x", "operator !=", "string 'a;b'",
        "keyword else", "string \"too [small]\""}},
      {"  automation remind (paused): every day at 9:30 when due",
       {"keyword automation", "name remind", "keyword (paused)", "punctuation :", "keyword every",
        "keyword day", "keyword at", "number 9:30", "keyword when", "fieldRef due"}},
      {"  automation ship: on entered shipped",
       {"keyword automation", "name ship", "punctuation :", "keyword on", "keyword entered",
        "state shipped"}},
      {"    step wait: 3 days",
       {"keyword step", "keyword wait", "punctuation :", "number 3", "keyword days"}},
      {"    step ask to boss.email when total > 5: \"Ok \\\"now\\\"?\" choose yes, no",
       {"keyword step", "keyword ask", "keyword to", "fieldRef boss", "punctuation .",
        "fieldRef email", "keyword when", "fieldRef total", "operator >", "number 5",
        "punctuation :", "string \"Ok \\\"now\\\"?\"", "keyword choose", "fieldRef yes",
        "fieldRef no"}},
      {"    step create invoice: amount = total",
       {"keyword step", "keyword create", "entityRef invoice", "punctuation :", "fieldRef amount",
        "operator =", "fieldRef total"}},
      {"    step wait: until due",
       {"keyword step", "keyword wait", "punctuation :", "keyword until", "fieldRef due"}},
      {"summary Sales [bar]: sum(total) of order; by month(date); when paid",
       {"keyword summary", "name Sales",      "punctuation [", "keyword bar",    "punctuation ]",
        "punctuation :",   "function sum",    "punctuation (", "fieldRef total", "punctuation )",
        "keyword of",      "entityRef order", "punctuation ;", "keyword by",     "function month",
        "punctuation (",   "fieldRef date",   "punctuation )", "punctuation ;",  "keyword when",
        "fieldRef paid"}},
      {"summary s: count of order; By status",
       {"keyword summary", "name s", "punctuation :", "fieldRef count", "keyword of",
        "entityRef order", "punctuation ;", "fieldRef By", "fieldRef status"}},
      {"summary s [bar: x",
       {"keyword summary", "name s", "punctuation [", "punctuation :", "fieldRef x"}},
  };
  for (const auto& c : cases) {
    // Each line follows an entity line, so it is read as a line after content. That first line
    // adds the same five tokens to each result, hence the common start of the expected list.
    Texts expected{"entity t", "punctuation [", "keyword master", "punctuation ]", "field a"};
    expected.insert(expected.end(), c.spans.begin(), c.spans.end());
    EXPECT_EQ(spans(std::string("t [master] a\n") + c.line), expected) << c.line;
  }
}

// The parser reads these as rule and transition lines; so does the tokenizer.
TEST(OutlineTokens, RulesAndTransitionsWithBracketsAreNoEntityHeads) {
  // Here the line stands alone, without an entity line before it. The bracketed word inside the
  // quotes stays part of one string token.
  EXPECT_EQ(spans("  rule r: x > 1 else \"[log] no\""),
            (Texts{"keyword rule", "name r", "punctuation :", "fieldRef x", "operator >",
                   "number 1", "keyword else", "string \"[log] no\""}));
  // The states are found without blanks around the arrow, so a>b gives three tokens.
  EXPECT_EQ(spans("  transition t: a>b when x = '[x]'"),
            (Texts{"keyword transition", "name t", "punctuation :", "state a", "operator >",
                   "state b", "keyword when", "fieldRef x", "operator =", "string '[x]'"}));
}

TEST(OutlineTokens, QuotedChoiceOptionsAreOneToken) {
  // The bracket and the comma inside the quotes end neither the list nor the field. If they did, b
  // would not come out as a separate field after the real closing bracket.
  EXPECT_EQ(spans("t [master] size['Size [L]'|'Yes, please'], b"),
            (Texts{"entity t", "punctuation [", "keyword master", "punctuation ]", "field size",
                   "punctuation [", "option 'Size [L]'", "operator |", "option 'Yes, please'",
                   "punctuation ]", "punctuation ,", "field b"}));
}

TEST(OutlineTokens, ColumnsCountUtf16Units) {
  // "😀" is four bytes and two UTF-16 units; "é" two bytes and one unit.
  EXPECT_EQ(positions("# 😀\nt [master] é😀x, y"),
            (Texts{"0:0-4 comment", "1:0-1 entity", "1:2-3 punctuation", "1:3-9 keyword",
                   "1:9-10 punctuation", "1:15-16 punctuation", "1:17-18 field"}));
  // The quotes belong to the string token: quote, two units and quote make 14-18.
  EXPECT_EQ(positions("  rule r: x = '😀' else \"é\""),
            (Texts{"0:2-6 keyword", "0:7-8 name", "0:8-9 punctuation", "0:10-11 fieldRef",
                   "0:12-13 operator", "0:14-18 string", "0:19-23 keyword", "0:24-27 string"}));
}

TEST(OutlineTokens, BrokenTextNeverStopsTheScanner) {
  // Very long runs of letters and opening brackets on one line, then a long unclosed string.
  // Recursion per bracket, or rescanning the rest from each character, would show here as a crash
  // or a very slow run.
  std::string longLine = "t [master] " + std::string(200000, 'a') +
                         ", x=" + std::string(100000, '(') + "\n  rule r: \"" +
                         std::string(200000, '[');
  // Unclosed brackets and quotes, stray control characters and invalid or cut-off UTF-8. The
  // explicit length 18 keeps the NUL in the middle of that text, and takes in the literal's own
  // terminator too; without a length the string would end after the a.
  const std::string texts[] = {
      longLine,
      "t [master] a\r\n  b:date\r\n",
      "t [mas\tter] \xff\xfe, \xc3(, x=\xe2\x82",
      std::string("t [master] a\0b, c", 18),
      "t [master] x[a|b, y(a>b, z->",
      "  step ask: \"unclosed choose x",
      "  automation a (off",
      "summary s [",
      "  view v [: x",
      "  transition t: a > b when 'x, requires",
  };
  for (const std::string& text : texts) {
    for (const OutlineToken& token : outlineTokens(text)) {
      // Only the shape is checked, since the classes of broken text are not fixed here. An empty
      // or reversed span would fail.
      EXPECT_LT(token.start, token.end);
      EXPECT_GE(token.start, 0);
    }
  }
  const std::vector<OutlineToken> crlf = outlineTokens("t [master] a\r\n  b:date\r\n");
  EXPECT_EQ(toString(crlf.back()), "1:4-8 type");
}

TEST(OutlineTokens, TokensOfEachLineComeOrderedByStart) {
  const std::vector<OutlineToken> tokens =
      outlineTokens(outline(testing::shopModel(), OutlineLayout::Expanded));
  // With no tokens the loop below would pass without comparing anything.
  ASSERT_FALSE(tokens.empty());
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const OutlineToken& a = tokens[i - 1];
    const OutlineToken& b = tokens[i];
    // Comparing neighbours is enough to prove the whole order. Equal starts on one line are
    // accepted.
    EXPECT_TRUE(a.line < b.line || (a.line == b.line && a.start <= b.start)) << toString(b);
  }
}

// One line's tokens are that line's share of all the tokens, the "app" line
// read as such only before content, for every line of each text and for
// lines outside it.
TEST(OutlineTokens, LineTokensAreThatLinesShare) {
  const std::string texts[] = {
      outline(testing::shopModel(), OutlineLayout::Expanded),
      outline(testing::shopModel(), OutlineLayout::Compact),
      "# c\n\napp Orders\nt [master] x\napp Orders",
      "t [master] x\napp Orders\n",
      "# 😀\nt [master] é😀x, y\r\n  rule r: x = '😀' else \"é\"",
      "",
  };
  for (const std::string& text : texts) {
    const std::vector<OutlineToken> all = outlineTokens(text);
    // A text has one line more than it has newlines, so a final newline leaves an empty last line
    // that is checked as well, and the empty text has one line.
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (int line = 0; line < lines; ++line) {
      std::vector<OutlineToken> share;
      // Filtering keeps the order of the full scan, so the comparison below also checks the order
      // within the line.
      for (const OutlineToken& token : all) {
        if (token.line == line) share.push_back(token);
      }
      EXPECT_EQ(outlineLineTokens(text, line), share) << text << "\nline " << line;
    }
    // Lines count from 0, so this is the first index past the end. It and -1 must give an empty
    // list rather than fail.
    EXPECT_EQ(outlineLineTokens(text, lines), std::vector<OutlineToken>{});
    EXPECT_EQ(outlineLineTokens(text, -1), std::vector<OutlineToken>{});
  }
}

}  // namespace
}  // namespace corvanta
