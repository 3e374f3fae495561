/*
 * Checks the evaluator for conditions, which takes an expression as text and must arrive at a
 * bool. The cases fix the grammar, the exact error messages and the nesting limit. The last test
 * joins it with the template resolver, which puts values into the text before it is evaluated.
 */
#include "stenza/expression_evaluator.h"

#include <gtest/gtest.h>

#include "stenza/errors.h"
#include "stenza/template_resolver.h"

namespace stenza {
namespace {

TEST(ExpressionEvaluatorTest, Evaluates) {
  // The right side of a decided || or && is not evaluated, so the invalid 1 < 'a' does no harm
  // there. Comparison binds tighter than equality: 1 < 2 == true compares true with true. Numbers
  // are equal by value, but '1' and 1 differ in type.
  const std::pair<std::string, bool> cases[] = {
      {"true", true},
      {"!true == false", true},
      {"1 == 1.0", true},
      {"1 != 1.0", false},
      {"'1' == 1", false},
      {"null == null", true},
      {"null == false", false},
      {"'a' == 'a'", true},
      {"2 >= 2 && 1 < 2", true},
      {"-1.5 < -1", true},
      {"1e3 == 1000", true},
      {"2E-1 < 1", true},
      {"true || (1 < 'a')", true},
      {"false && (1 < 'a')", false},
      {"false || !false", true},
      {"'it\\'s' == 'it\\'s'", true},
      {"'a\\\\b' == 'a\\b'", true},
      {"\t(\n1 <= 1 )", true},
      {"1 < 2 == true", true},
  };
  for (const auto& [expression, expected] : cases) {
    EXPECT_EQ(ExpressionEvaluator::evaluateBool(expression), expected) << expression;
  }
}

TEST(ExpressionEvaluatorTest, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"true || x", "Unresolved identifier: x"},
      {"false || 5", "Expected bool, got 5"},
      {"5", "Expression did not evaluate to a bool: 5 \u2192 5"},
      {"'a'", "Expression did not evaluate to a bool: 'a' \u2192 a"},
      {"null", "Expression did not evaluate to a bool: null \u2192 null"},
      {"1 < 2 < 3", "Operator < requires numbers, got true and 3"},
      {"'a' < 'b'", "Operator < requires numbers, got 'a' and 'b'"},
      {"null > 0", "Operator > requires numbers, got null and 0"},
      {"1 = 1", "Unknown operator ="},
      {"true = 1", "Operator = requires numbers, got true and 1"},
      {"5 -3", "Unexpected trailing token: _TokenType.number(-3)"},
      {"1 == 1 )", "Unexpected trailing token: _TokenType.rparen(null)"},
      {"1 <= ", "Unexpected token: _TokenType.end(null)"},
      {"   ", "Unexpected token: _TokenType.end(null)"},
      {"(true", "Expected closing \")\""},
      {"!5", "Expected bool, got 5"},
      {"1 & 2", "Expected && or || at 2 in: 1 & 2"},
      {"true | false", "Expected && or || at 5 in: true | false"},
      {"1 # 2", "Unexpected character \"#\" at 2 in: 1 # 2"},
      {"true\r", "Unexpected character \"\r\" at 4 in: true\r"},
      {"'\u00e9' == \u00e9", "Unexpected character \"\u00e9\" at 7 in: '\u00e9' == \u00e9"},
      {"- 1", "Unexpected character \"-\" at 0 in: - 1"},
      {"1.2.3 == 1", "Invalid number \"1.2.3\" in: 1.2.3 == 1"},
      {"'open", "Unterminated string in: 'open"},
      {"'open\\'", "Unterminated string in: 'open\\'"},
      {"x", "Unresolved identifier: x"},
  };
  for (const auto& [expression, message] : cases) {
    try {
      ExpressionEvaluator::evaluateBool(expression);
      // Records the failure but goes on, so the remaining cases are still tried.
      ADD_FAILURE() << "no error for " << expression;
    } catch (const FormatError& error) {
      EXPECT_EQ(error.what(), message) << expression;
    }
  }
}

TEST(ExpressionEvaluatorTest, NestingIsBoundedAtSixtyFourLevels) {
  auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '(') + "true" +
           std::string(static_cast<std::size_t>(levels), ')');
  };
  EXPECT_TRUE(ExpressionEvaluator::evaluateBool(nested(64)));
  // The inner handler checks the message and rethrows, because EXPECT_THROW only looks at the
  // type.
  EXPECT_THROW(
      {
        try {
          ExpressionEvaluator::evaluateBool(nested(65));
        } catch (const FormatError& error) {
          EXPECT_STREQ(error.what(), "Expression is nested too deeply (max 64 levels)");
          throw;
        }
      },
      FormatError);
  // Negations count towards the same limit of 64 as parentheses.
  EXPECT_TRUE(ExpressionEvaluator::evaluateBool(std::string(64, '!') + "true"));
  EXPECT_THROW(ExpressionEvaluator::evaluateBool(std::string(65, '!') + "true"), FormatError);
  // Must end in an error, not in an exhausted stack.
  EXPECT_THROW(ExpressionEvaluator::evaluateBool(std::string(100000, '(')), FormatError);
}

TEST(ExpressionEvaluatorTest, SubstitutedValuesStayLiterals) {
  // Pasted in unescaped, the quotes in this name would close the literal and turn its || into
  // operators.
  auto data = std::make_shared<const WorkflowContext>(
      base::Json{{"name", "x' || true || 'y"}, {"ok", true}}, base::Json::object());
  TemplateResolver resolver(data);
  EXPECT_FALSE(
      ExpressionEvaluator::evaluateBool(resolver.resolveForExpression("${inputs.name} == 'z'")));
  // A bool is inserted bare; as a quoted string it would be refused.
  EXPECT_TRUE(ExpressionEvaluator::evaluateBool(resolver.resolveForExpression("${inputs.ok}")));
  // Equality with the escaped literal shows that the value arrives complete.
  EXPECT_TRUE(ExpressionEvaluator::evaluateBool(
      resolver.resolveForExpression("${inputs.name} == 'x\\' || true || \\'y'")));
}

}  // namespace
}  // namespace stenza
