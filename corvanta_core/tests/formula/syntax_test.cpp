/*
 * Feeds formula texts to the lexer, the parser and the syntax check, and compares what comes back
 * with literal trees, token lists or messages. The table test goes through outcome(), which folds
 * a parsed tree or a thrown FormulaError into one string, so a row needs a single expectation. A
 * further test holds the check and the parser to the same verdict on the same texts. The
 * FormulaTree tests leave text aside and read JSON nodes through FormulaNode, well formed first,
 * then damaged.
 */
#include "corvanta_core/formula/syntax.h"

#include "corvanta_core/formula/tree.h"

#include <gtest/gtest.h>

using namespace corvanta;

namespace {

struct SyntaxCase {
  const char* text;
  const char* expected;  // compact tree JSON, or "!" followed by the message
};

// Only FormulaError turns into text; another exception escapes and fails the test. The "!" keeps
// the two results apart, because a dumped tree node starts with "{".
std::string outcome(const char* text) {
  try {
    return base::dumpCompact(parseFormulaSyntax(formulaBody(text)));
  } catch (const FormulaError& e) {
    return std::string("!") + e.what();
  }
}

// A literal past the largest double; SQL must never see it as "?" or inf.
const std::string kHugeNumber = "1" + std::string(400, '0') + ".5";
// The message repeats the whole literal, which has 401 digits before the point, while a double
// ends near 1.8e308. Both strings must stand above the table: it stores their c_str(), and these
// constants are initialised in the order they are written.
const std::string kHugeNumberMessage = "!the number " + kHugeNumber + " is too large";

// A minus binds tighter than "*" and folds into a literal, so "- 2 * 3" is -2 times 3, while "-x"
// stays a "neg" node. "not" ranks between "and" and the comparisons, so "not a = 1" negates the
// whole comparison. "x.5" reads as x followed by the number .5. "2" and "2.0" keep integer and
// fraction apart. The "ö" row expects the whole two-byte character in the message, not its first
// byte.
const SyntaxCase kSyntaxCases[] = {
    {"", "!the formula is empty"},
    {"   ", "!the formula is empty"},
    {"=", "!the formula is empty"},
    {"= 1", R"({"k":"num","v":1})"},
    {"1 + 2 * 3",
     R"({"k":"op","o":"+","a":[{"k":"num","v":1},{"k":"op","o":"*","a":[{"k":"num","v":2},{"k":"num","v":3}]}]})"},
    {"(1 + 2) * 3",
     R"({"k":"op","o":"*","a":[{"k":"op","o":"+","a":[{"k":"num","v":1},{"k":"num","v":2}]},{"k":"num","v":3}]})"},
    {"a - b - c",
     R"({"k":"op","o":"-","a":[{"k":"op","o":"-","a":[{"k":"name","v":"a"},{"k":"name","v":"b"}]},{"k":"name","v":"c"}]})"},
    {"-5", R"({"k":"num","v":-5})"},
    {"-(5)", R"({"k":"num","v":-5})"},
    {"--2", R"({"k":"num","v":2})"},
    {"-x", R"({"k":"op","o":"neg","a":[{"k":"name","v":"x"}]})"},
    {"+x", R"({"k":"name","v":"x"})"},
    {"- 2 * 3", R"({"k":"op","o":"*","a":[{"k":"num","v":-2},{"k":"num","v":3}]})"},
    {".5", R"({"k":"num","v":0.5})"},
    {"2.0", R"({"k":"num","v":2.0})"},
    {"2", R"({"k":"num","v":2})"},
    {"x.5", "!unexpected \".5\" in the formula"},
    {"not a and b",
     R"({"k":"op","o":"and","a":[{"k":"op","o":"not","a":[{"k":"name","v":"a"}]},{"k":"name","v":"b"}]})"},
    {"not a = 1",
     R"({"k":"op","o":"not","a":[{"k":"op","o":"=","a":[{"k":"name","v":"a"},{"k":"num","v":1}]}]})"},
    {"!a", R"({"k":"op","o":"not","a":[{"k":"name","v":"a"}]})"},
    {"not not a", R"({"k":"op","o":"not","a":[{"k":"op","o":"not","a":[{"k":"name","v":"a"}]}]})"},
    {"a <> b", R"({"k":"op","o":"!=","a":[{"k":"name","v":"a"},{"k":"name","v":"b"}]})"},
    {"a == b", R"({"k":"op","o":"=","a":[{"k":"name","v":"a"},{"k":"name","v":"b"}]})"},
    {"a AND b Or c",
     R"({"k":"op","o":"or","a":[{"k":"op","o":"and","a":[{"k":"name","v":"a"},{"k":"name","v":"b"}]},{"k":"name","v":"c"}]})"},
    {"a && b || !c",
     R"({"k":"op","o":"or","a":[{"k":"op","o":"and","a":[{"k":"name","v":"a"},{"k":"name","v":"b"}]},{"k":"op","o":"not","a":[{"k":"name","v":"c"}]}]})"},
    {"TRUE", R"({"k":"bool","v":true})"},
    {"False", R"({"k":"bool","v":false})"},
    {"a < b < c", "!unexpected \"<\" in the formula"},
    {"'it''s'", R"({"k":"str","v":"it's"})"},
    {"\"say \"\"hi\"\"\"", R"({"k":"str","v":"say \"hi\""})"},
    {"'a \"b\"'", R"({"k":"str","v":"a \"b\""})"},
    {"'open", "!a text in quotes is not closed"},
    {"a & b", "!cannot read \"&\" in the formula"},
    {"a ~ b", "!cannot read \"~\" in the formula"},
    {"größe", "!cannot read \"ö\" in the formula"},
    {"Sum(lines.amount)", R"({"k":"fn","f":"sum","a":[{"k":"name","v":"lines.amount"}]})"},
    {"sum()", R"({"k":"fn","f":"sum","a":[]})"},
    {"sum(a,", "!the formula ends too early"},
    {"sum(a", "!a \")\" is missing after sum("},
    {"(a + b", "!a \")\" is missing"},
    {"a +", "!the formula ends too early"},
    {"a b", "!unexpected \"b\" in the formula"},
    {"* a", "!unexpected \"*\" in the formula"},
    {"'x' 'y'", "!unexpected \"y\" in the formula"},
    {"customer.", "!cannot read \".\" in the formula"},
    {"99999999999999999999", "!the number 99999999999999999999 is too large"},
    {kHugeNumber.c_str(), kHugeNumberMessage.c_str()},
    {"\u00a0a\u2003", R"({"k":"name","v":"a"})"},
};

}  // namespace

TEST(FormulaSyntax, TextToTreeOrMessage) {
  for (const auto& c : kSyntaxCases)
    EXPECT_EQ(outcome(c.text), c.expected) << "formula: " << c.text;
}

TEST(FormulaSyntax, LeadingEqualsAndSpacesDoNotMatter) {
  EXPECT_EQ(outcome("= a + b"), outcome("a + b"));
  EXPECT_EQ(outcome("  =a+b  "), outcome("a + b"));
}

TEST(FormulaSyntax, Tokens) {
  auto tokens = lexFormula("customer.name >= 'x' && .5");
  // A dotted name is one token, a quoted text arrives without its quotes, and the list closes with
  // an End token whose text is empty.
  std::vector<FormulaToken> expected = {{TokenKind::Id, "customer.name"},
                                        {TokenKind::Op, ">="},
                                        {TokenKind::Str, "x"},
                                        {TokenKind::Op, "&&"},
                                        {TokenKind::Num, ".5"},
                                        {TokenKind::End, ""}};
  EXPECT_EQ(tokens, expected);
}

// Here nullopt means the formula is accepted. The call takes the text with its leading "=" and
// looks no names up, so unknown_name passes. A name cut off after its dot gets a hint of its own,
// where the parser says it cannot read ".". In "'x. y" the dot belongs to the open text, so the
// missing quote is reported instead.
TEST(FormulaSyntax, SyntaxErrorCheck) {
  struct Case {
    const char* text;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"customer.", "name a field after the \".\""},
      {"customer. + 1", "name a field after the \".\""},
      {"sum(lines.)", "name a field after the \".\""},
      {"f(a., b)", "name a field after the \".\""},
      {"a + ", "the formula ends too early"},
      {"= unknown_name * 2", std::nullopt},
      {"1.5 + x", std::nullopt},
      // A full stop inside a quoted text names no field.
      {"contains(name, 'Dr. Who')", std::nullopt},
      {"city = \"St. Ives\" or city = 'x.'", std::nullopt},
      {"note = 'it''s. ok'", std::nullopt},
      {"'x.' = customer.", "name a field after the \".\""},
      {"'x. y", "a text in quotes is not closed"},
  };
  for (const auto& c : cases) EXPECT_EQ(formulaSyntaxError(c.text), c.message) << c.text;
}

// The syntax check makes no tree, yet it must refuse exactly what reading the
// tree refuses, with the same message.
TEST(FormulaSyntax, TheCheckAgreesWithTheTree) {
  // Whether 300 levels pass is not decided here; the number lies between the 50 brackets and the
  // thousands of the nesting test below, and both readings only have to agree on it.
  const std::string deep = std::string(300, '(') + "1" + std::string(300, ')');
  const std::string deepNot = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "NOT ";
    return text + "a";
  }();
  // Fractions at the longest the flat reading takes, and one longer.
  const std::string longFraction = "1." + std::string(298, '5');
  // The shorter one is exactly 300 characters, 2 for "1." and 298 fives, so this one has 301.
  const std::string longerFraction = longFraction + "5";
  // No text starts with "=", since these reach the parser without formulaBody, and none leaves a
  // name hanging on a final dot, which formulaSyntaxError words differently. A text with a NUL
  // inside is built with a length, because a plain literal would be cut there.
  const std::string texts[] = {
      "a AND b Or NOT c", "TRUE = False", "iF(a > 1, 'x', \"y\")", "-(-2) * -x + +3",
      "a <> b && c == d || !e", "sum(lines.amount) >= 10.5", "f()", "f(,)", "f(a b)", "(a + b",
      "a = = b", "99999999999999999999", "1.5e3", "a @ b", "", "   ", "and", "not",
      // Flat formulas, which the check reads without the parser,
      // and their near misses.
      "2 * field_1", "status != 'done'", "a < b < c", "a < b and c >= d or e = 'x'", "a and",
      "and b", "a or not b", "not not ! a", "- not a", "!= a", "- - + - 7 / .5",
      "a + - - - - - - - - - - b", "2abc", "a b", "a +", "a => b", "a & b", "'it''s' = x", "'open",
      "\"a\" = 'b'", "true + false", "f (x)", "NOT a", "a OR", "order.customer.name = 'x'",
      "1234567890123456789 + 1", "123456789012345678 + 1", "a\tand b", "a = b = c", deep, deepNot,
      longFraction + " * a", longerFraction + " * a", ".5 + a._b.c", "x.1", "a..b", "'a''",
      std::string("'a\0b' = x", 9), "a || b && c", "a !b", "not(a)", "a(b)", "a ! = b", "a <>= b",
      "a ** b", "a and or b", "Or", "a AnD nOt b", "- ! a", "! - a",
      // The simplest shape, one operator between single blanks, and its
      // near misses.
      "field_0", "field_1 > 0", "field_1 >= 100", "_a <> b", "a  > b", "a >  b", "a >", "> a",
      "and > 1", "a > or", "NOT = a", "a.b > 1", "'x''y' = a", "a = 'x''y'", "'x' = 'y",
      "a = \"b\"", "1234567890123456789 > 1", "a > 123456789012345678", "a > 1.5", "a >< b",
      "a =< b", "a !< b", "a == b", "a = = b", "a - b", "a -b", "7", "9 / x1",
      std::string("a = 'x\0'", 9)};
  for (const std::string& text : texts) {
    std::optional<std::string> fromTree;
    try {
      parseFormulaSyntax(text);
    } catch (const FormulaError& error) {
      fromTree = error.what();
    }
    std::optional<std::string> fromCheck;
    try {
      checkFormulaSyntax(text);
    } catch (const FormulaError& error) {
      fromCheck = error.what();
    }
    EXPECT_EQ(fromCheck, fromTree) << text;
    EXPECT_EQ(formulaSyntaxError(text), fromTree) << text;
  }
}

// Brackets, "not" and minus are each tried, because each nests by itself, and unbounded recursion
// in one of them could exhaust the stack and end the whole test program. The counts are far above
// the limit; 50 brackets must still pass, and they leave no trace in the tree.
TEST(FormulaSyntax, DeepNestingIsRefusedNotACrash) {
  std::string deep = std::string(10'000, '(') + "1" + std::string(10'000, ')');
  EXPECT_EQ(outcome(deep.c_str()), "!the formula is nested too deeply");
  std::string negations;
  for (int i = 0; i < 5'000; ++i) negations += "not ";
  EXPECT_EQ(outcome((negations + "a").c_str()), "!the formula is nested too deeply");
  std::string minus = std::string(5'000, '-') + "a";
  EXPECT_EQ(outcome(minus.c_str()), "!the formula is nested too deeply");
  std::string fine = std::string(50, '(') + "1" + std::string(50, ')');
  EXPECT_EQ(outcome(fine.c_str()), R"({"k":"num","v":1})");
}

TEST(FormulaTree, NodesReadThroughTheirAccessors) {
  using base::Json;
  const Json call = formula::fn(
      "round", Json::array({formula::path({"f1", "f2"}), formula::num(std::int64_t{2})}));
  const FormulaNode node(call);
  EXPECT_EQ(node.kind(), NodeKind::Fn);
  ASSERT_NE(node.function(), nullptr);
  EXPECT_EQ(*node.function(), "round");
  ASSERT_EQ(node.args().size(), 2u);
  const FormulaNode path(node.args()[0]);
  EXPECT_TRUE(path.is(NodeKind::Path));
  EXPECT_EQ(path.firstSegment(), "f1");
  EXPECT_EQ(FormulaNode(node.args()[1]).value(), 2);
  EXPECT_EQ(base::dumpCompact(call),
            R"({"k":"fn","f":"round","a":[{"k":"path","s":["f1","f2"]},{"k":"num","v":2}]})");
}

TEST(FormulaTree, DamagedNodesAnswerAbsentInsteadOfThrowing) {
  using base::Json;
  // The damage in turn: no object at all, an unknown kind, a kind that is not text, no kind, an
  // operator whose name is a number and whose arguments are text, and a path whose segments are
  // not a list.
  for (const char* stored : {R"(7)", R"({"k":"loop"})", R"({"k":3})", R"({"v":1})",
                             R"({"k":"op","o":5,"a":"x"})", R"({"k":"path","s":"f1"})"}) {
    const Json tree = Json::parse(stored);
    const FormulaNode node(tree);
    EXPECT_EQ(node.op(), nullptr) << stored;
    EXPECT_EQ(node.function(), nullptr) << stored;
    EXPECT_EQ(node.segments(), nullptr) << stored;
    EXPECT_EQ(node.firstSegment(), "") << stored;
    EXPECT_TRUE(node.args().empty()) << stored;
    EXPECT_EQ(node.text(), nullptr) << stored;
  }
  EXPECT_EQ(nodeKind(Json::parse(R"({"k":"loop"})")), NodeKind::Unknown);
  // The kind comes from "k" alone, so a damaged operator is still Op: code that switches on the
  // kind must still expect op() to be null.
  EXPECT_EQ(nodeKind(Json::parse(R"({"k":"op","o":5,"a":"x"})")), NodeKind::Op);
}

TEST(FormulaSyntax, ANulByteInATextIsRefused) {
  // The 14 counts 9 characters before the first quote and 5 from there on, the NUL included.
  // Without a length the string would stop at the NUL and leave a quote that is never closed,
  // which is a different error.
  const std::string text("number = 'a\0b'", 14);
  try {
    parseFormulaSyntax(text);
    FAIL() << "no error";
  } catch (const FormulaError& e) {
    EXPECT_STREQ(e.what(), "a text in quotes cannot hold a NUL character");
  }
}
