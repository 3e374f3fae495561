/*
 * Checks how placeholders such as ${inputs.count} are turned into values. The tests build a
 * resolver over a small fixed run context, vary its options (aliases, local roots, secrets,
 * preserved secret references) and compare the result with an exact JSON value or text. They cover
 * three ways in: one string, a whole JSON value, and text meant for an expression, where values
 * are written as literals. The last test checks that very deep nesting ends in an error.
 */
#include "stenza/template_resolver.h"

#include <gtest/gtest.h>

#include "stenza/errors.h"

namespace stenza {
namespace {

using base::Json;

// The steps hold both "node_x" and a step literally called "ALIAS", with different values for x,
// so a test can tell whether the alias or the step of the same name was used.
std::shared_ptr<const WorkflowContext> runData() {
  return std::make_shared<const WorkflowContext>(
      Json::parse(R"({"count": 3, "name": "Ann", "nested": {"a": [1, 2]}})"),
      Json::parse(R"({"fetch": {"items": [{"name": "first"}, {"name": "second"}], "n": 7},
                      "node_x": {"x": "by id"}, "ALIAS": {"x": "shadowed node"}})"));
}

// With this index steps.ALIAS.x reads node_x and gives "by id". Without the alias taking
// precedence it would give "shadowed node".
TemplateResolver resolverWithAliases() {
  TemplateResolverOptions options;
  options.aliasIndex = std::make_shared<const AliasIndex>(AliasIndex{{"ALIAS", "node_x"}});
  return TemplateResolver(runData(), options);
}

// The expected side is JSON rather than text because the type matters: the number 3 and the string
// "3" are different results.
struct TemplateCase {
  const char* text;
  Json expected;
};

TEST(TemplateResolverTest, ResolvesStrings) {
  // A string that is exactly one placeholder yields the value with its own type, so
  // "${inputs.count}" gives the number 3. One leading space makes it text, " 3". A missing value
  // is null alone but empty inside text, so "a${inputs.missing}b" gives "ab". Root names are case
  // sensitive, list indexes must exist, and an empty ${} stays as written.
  const TemplateCase cases[] = {
      {"${inputs.count}", 3},
      {"n=${inputs.count}", "n=3"},
      {" ${inputs.count}", " 3"},
      {"${ inputs.count }", 3},
      {"${inputs.missing}", nullptr},
      {"a${inputs.missing}b", "ab"},
      {"${inputs}", nullptr},
      {"${steps}", nullptr},
      {"${nothing.at.all}", nullptr},
      {"${inputs.nested}", Json::parse(R"({"a": [1, 2]})")},
      {"x ${inputs.nested} y", "x {a: [1, 2]} y"},
      {"${steps.fetch.items.0.name}", "first"},
      {"${steps.fetch.items.1.name}", "second"},
      {"${steps.fetch.items.-1.name}", nullptr},
      {"${steps.fetch.items.x.name}", nullptr},
      {"${steps.fetch.items.2.name}", nullptr},
      {"${steps.fetch.n.deeper}", nullptr},
      {"${steps.ALIAS.x}", "by id"},
      {"${steps.node_x.x}", "by id"},
      {"${Inputs.count}", nullptr},
      {"plain text", "plain text"},
      {"${}", "${}"},
      {"a ${} b", "a ${} b"},
      {"${inputs.count}${inputs.name}", "3Ann"},
      {"${secrets.KEY}", nullptr},
      {"${secrets}", nullptr},
  };
  auto resolver = resolverWithAliases();
  for (const auto& c : cases) {
    EXPECT_EQ(resolver.resolveString(c.text), c.expected) << c.text;
  }
}

TEST(TemplateResolverTest, ResolveAnyWalksMapsAndListsButNotKeys) {
  auto resolver = resolverWithAliases();
  // The placeholder in the map's key must survive unchanged, while the same name inside a value,
  // even a nested one, is replaced by Ann.
  auto value = Json::parse(
      R"({"${inputs.name}": ["${inputs.count}", 5, true, null, {"k": "v ${inputs.name}"}]})");
  EXPECT_EQ(resolver.resolveAny(value),
            Json::parse(R"({"${inputs.name}": [3, 5, true, null, {"k": "v Ann"}]})"));
  EXPECT_EQ(resolver.resolveAny(Json(2.5)), Json(2.5));
}

TEST(TemplateResolverTest, LocalRootsShadowEveryOtherRoot) {
  TemplateResolverOptions options;
  // The local "inputs" hides the whole run inputs, so count reads "local" and not 3. Roots without
  // a local entry, such as steps, still come from the run data.
  options.localRoots = {{"item", Json::parse(R"({"price": 4})")},
                        {"index", 2},
                        {"inputs", Json::parse(R"({"count": "local"})")}};
  TemplateResolver resolver(runData(), options);
  EXPECT_EQ(resolver.resolveString("${item}"), Json::parse(R"({"price": 4})"));
  EXPECT_EQ(resolver.resolveString("${item.price}"), 4);
  EXPECT_EQ(resolver.resolveString("${index}"), 2);
  EXPECT_EQ(resolver.resolveString("${inputs.count}"), "local");
  EXPECT_EQ(resolver.resolveString("${steps.fetch.n}"), 7);
}

TEST(TemplateResolverTest, PreservedSecretReferencesComeBackAsWritten) {
  TemplateResolverOptions options;
  options.preserveSecretRefs = true;
  // The scope does hold a value for KEY, so getting the reference back shows that preserving wins
  // over a secret that could be resolved. The uneven spaces inside the braces must come back too.
  options.secrets = std::make_shared<const SecretScope>(
      std::vector<std::pair<std::string, std::string>>{{"KEY", "abc"}});
  TemplateResolver resolver(runData(), options);
  EXPECT_EQ(resolver.resolveString("${ secrets.KEY }"), "${ secrets.KEY }");
  EXPECT_EQ(resolver.resolveString("Bearer ${ secrets.KEY  }!"), "Bearer ${ secrets.KEY  }!");
}

TEST(TemplateResolverTest, SecretsComeFromTheScope) {
  TemplateResolverOptions options;
  // The secret's name contains a dot. Everything after "secrets." is taken as one name, not as a
  // path into nested values.
  options.secrets = std::make_shared<const SecretScope>(
      std::vector<std::pair<std::string, std::string>>{{"api.key", "abc"}});
  TemplateResolver resolver(runData(), options);
  EXPECT_EQ(resolver.resolveString("${secrets.api.key}"), "abc");
  EXPECT_EQ(resolver.resolveString("k=${secrets.other}"), "k=");
}

TEST(TemplateResolverTest, SecretInputsAreExpandedOnLookupUnlessPreserved) {
  auto data = std::make_shared<const WorkflowContext>(
      Json::parse(
          R"({"auth": {"header": "Bearer ${secrets.TOKEN}", "n": 1}, "plain": "${secrets.TOKEN}"})"),
      Json::object());
  TemplateResolverOptions options;
  // Just "auth" is listed, so references inside it are expanded when it is looked up. "plain"
  // holds the same reference but comes back as text, since a resolved value is not resolved again.
  options.secretInputs = {"auth"};
  options.secrets = std::make_shared<const SecretScope>(
      std::vector<std::pair<std::string, std::string>>{{"TOKEN", "t0k"}});
  TemplateResolver resolver(data, options);
  EXPECT_EQ(resolver.resolveString("${inputs.auth}"),
            Json::parse(R"({"header": "Bearer t0k", "n": 1})"));
  EXPECT_EQ(resolver.resolveString("${inputs.plain}"), "${secrets.TOKEN}");
  // The flag is tried on a second resolver over the same data. The header then keeps its reference
  // although the scope has TOKEN.
  options.preserveSecretRefs = true;
  TemplateResolver preserving(data, options);
  EXPECT_EQ(preserving.resolveString("${inputs.auth.header}"), "Bearer ${secrets.TOKEN}");
}

TEST(TemplateResolverTest, ExpressionLiterals) {
  auto data = std::make_shared<const WorkflowContext>(
      Json::parse(R"({"who": "O'Neil", "path": "a\\b", "n": 5, "r": 2.0, "flag": true,
                      "list": [1, "x"], "nan": null})"),
      Json::object());
  TemplateResolver resolver(data);
  // Strings are quoted with quotes and backslashes escaped, so O'Neil cannot end its literal
  // early. Numbers and booleans stay bare, 2.0 keeps its fraction, a missing value becomes null,
  // and a list becomes one quoted string.
  const std::pair<const char*, const char*> cases[] = {
      {"${inputs.who} == 'x'", "'O\\'Neil' == 'x'"},
      {"${inputs.path}", "'a\\\\b'"},
      {"${inputs.n} > 3", "5 > 3"},
      {"${inputs.r}", "2.0"},
      {"${inputs.flag}", "true"},
      {"${inputs.missing} == null", "null == null"},
      {"${inputs.list}", "'[1, x]'"},
  };
  for (const auto& [expression, expected] : cases) {
    EXPECT_EQ(resolver.resolveForExpression(expression), expected) << expression;
  }
  // NaN has no JSON text form, so it is put into the value directly. In an expression it is
  // written as null.
  auto nanData = std::make_shared<const WorkflowContext>(
      Json{{"v", std::numeric_limits<double>::quiet_NaN()}}, Json::object());
  EXPECT_EQ(TemplateResolver(nanData).resolveForExpression("${inputs.v}"), "null");
}

TEST(TemplateResolverTest, DeeplyNestedValuesFailInsteadOfExhaustingTheStack) {
  Json deep = "${inputs.count}";
  for (int i = 0; i < 600; ++i) deep = Json::array({std::move(deep)});
  auto resolver = resolverWithAliases();
  EXPECT_THROW(resolver.resolveAny(deep), FormatError);

  // The same depth is reached here through the expansion of a secret input on lookup, which must
  // fail in the same way as walking a value passed in.
  Json nested = "${secrets.TOKEN}";
  for (int i = 0; i < 600; ++i) nested = Json{{"k", std::move(nested)}};
  auto data = std::make_shared<const WorkflowContext>(Json{{"deep", nested}}, Json::object());
  TemplateResolverOptions options;
  options.secretInputs = {"deep"};
  EXPECT_THROW(TemplateResolver(data, options).resolveString("${inputs.deep}"), FormatError);
}

}  // namespace
}  // namespace stenza
