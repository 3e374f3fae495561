/*
 * Adds, changes or removes a rule that an entity's records must satisfy. The check is parsed and
 * compiled against the model first, so a bad formula throws before the entity is touched. The rule
 * is then stored as both tree and rendered text, the existing records that fail it are counted for
 * a note, and the change is recorded. A blank check means removal, which is recorded as the same
 * operation with an empty check.
 */
#include "corvanta_core/ops/rule_ops.h"

#include <algorithm>

#include "base/text.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

// The order is the precedence: when both "check" and "rule" have values, "check" wins.
constexpr std::string_view kCheckKeys[] = {"check",   "condition", "rule",   "when", "expression",
                                           "formula", "validate",  "assert", "must"};

// The first check key present with a non-null value, as text; a number or
// yes/no value counts as its JSON text.
std::optional<std::string> checkValue(const Args& args) {
  for (std::string_view key : kCheckKeys) {
    const base::Json* value = args.raw(key);
    // A JSON null falls through to the next key, but an empty text is returned, because setRule
    // takes it as a request to remove the rule.
    if (value != nullptr && !value->is_null()) return argText(*value);
  }
  return std::nullopt;
}

std::string ruleNames(const Entity& entity) {
  std::string names;
  for (const Rule& rule : entity.rules) names += (names.empty() ? "" : ", ") + rule.name;
  return names;
}

// Up to four words of the message joined by "_", normalised; "rule_<n>" when
// that is no valid name.
std::string nameFromMessage(const Entity& entity, const std::string& message) {
  std::string cleaned = message;
  // Bytes outside ASCII letters and digits become spaces, so punctuation and accented letters
  // split words. "Total must be more than 0!" yields "Total_must_be_more" before normalising.
  for (char& c : cleaned) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) c = ' ';
  }
  std::string joined;
  int words = 0;
  for (std::size_t at = 0; at < cleaned.size() && words < 4;) {
    const std::size_t start = cleaned.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    // For the last word find gives npos, which min turns into the text's length, and the loop then
    // ends.
    const std::size_t end = std::min(cleaned.find(' ', start), cleaned.size());
    joined += (words++ > 0 ? "_" : "") + cleaned.substr(start, end - start);
    at = end;
  }
  const std::string name = normaliseName(joined);
  if (isValidName(name)) return name;
  // With two rules on the entity this gives "rule_3".
  return "rule_" + std::to_string(entity.rules.size() + 1);
}

// "Must be: " and the check with single spaces around each comparison.
std::string defaultMessage(const std::string& checkText) {
  // The two-character operators come first; otherwise "<=" would match as "<" and be split. "a<=5"
  // becomes "Must be: a <= 5".
  static constexpr std::string_view kOperators[] = {"<=", ">=", "!=", "=", "<", ">"};
  std::string out;
  for (std::size_t at = 0; at < checkText.size();) {
    // Quoted texts are copied as they stand.
    if (checkText[at] == '\'') {
      // An unclosed quote copies the rest of the text. A doubled quote, as in 'it''s', reads as
      // two adjacent quoted texts, and both are copied unchanged.
      const std::size_t close = checkText.find('\'', at + 1);
      const std::size_t end = close == std::string::npos ? checkText.size() : close + 1;
      out += checkText.substr(at, end - at);
      at = end;
      continue;
    }
    const auto op =
        std::find_if(std::begin(kOperators), std::end(kOperators),
                     [&](std::string_view o) { return checkText.compare(at, o.size(), o) == 0; });
    if (op == std::end(kOperators)) {
      out += checkText[at++];
      continue;
    }
    out += " " + std::string(*op) + " ";
    at += op->size();
  }
  return "Must be: " + out;
}

// One line: the outline writes a rule's message on the rule's own line.
std::string oneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

std::string removeRule(OpContext& ctx, Entity& entity, const std::optional<std::string>& name) {
  const std::string wanted = name ? normaliseName(*name) : std::string();
  // Without a name nothing matches, so the call ends in the UnknownRule error, which lists the
  // rules there are.
  const auto it = std::find_if(entity.rules.begin(), entity.rules.end(),
                               [&](const Rule& rule) { return name && rule.name == wanted; });
  if (it == entity.rules.end()) {
    throw OpError(OpErrorCode::UnknownRule, "no rule \"" + name.value_or("") + "\" on " +
                                                entity.name + ". rules: " + ruleNames(entity));
  }
  // Copied before the erase, which destroys the rule or moves another into its place.
  const std::string removed = it->name;
  entity.rules.erase(it);
  ctx.record("set_rule", base::Json{{"entity", entity.name}, {"name", removed}, {"check", ""}});
  return "removed rule " + entity.name + "." + removed;
}

}  // namespace

std::string setRule(OpContext& ctx, const Args& args) {
  Entity& entity = ctx.entity(args.str("entity"));
  const std::optional<std::string> check = checkValue(args);
  const std::optional<std::string> message =
      args.optStrOf({"message", "error", "msg", "text", "error_message"});
  const std::optional<std::string> nameArg = args.optStr("name");
  // Only a rule named in the call counts as existing. This lets a call give just a name and a
  // message and keep the rule's check. The pointer leads into entity.rules, so it must not be used
  // after the push_back below.
  const Rule* existing = nameArg ? entity.rule(normaliseName(*nameArg)) : nullptr;
  // A check that is present but blank removes the rule; an absent one does not.
  if (check && base::trim(*check).empty()) return removeRule(ctx, entity, nameArg);

  std::string checkText = check      ? std::string(base::trim(*check))
                          : existing ? existing->checkText
                                     : std::string();
  if (checkText.empty()) {
    throw OpError(OpErrorCode::MissingArgument,
                  "set_rule needs \"check\": what must be true, e.g. total > 0");
  }
  base::Json tree;
  std::string conditionSql;
  try {
    tree = parseFormula(ctx.model, entity, checkText);
    conditionSql = compileCondition(ctx.model, entity, tree);
  } catch (const FormulaError& e) {
    throw OpError(OpErrorCode::BadFormula, e.what());
  }
  // The text is rendered back from the tree, so what is stored, recorded and shown is the rendered
  // form and not the wording of the call.
  checkText = renderFormula(ctx.model, entity, tree);

  const std::string name =
      nameArg ? normaliseName(*nameArg) : nameFromMessage(entity, message.value_or(""));
  const Rule* same = entity.rule(name);
  // The given message comes first, then that of the rule named in the call, then that of a rule
  // already holding the derived name, and last one built from the check.
  std::string text = message    ? *message
                     : existing ? existing->message
                     : same     ? same->message
                                : defaultMessage(checkText);
  text = oneLine(std::move(text));

  // A rule of this name is updated in place and keeps its position; a new one goes to the end. The
  // pointer is taken after the push_back, which may move the rules in memory.
  Rule* rule = entity.rule(name);
  if (rule == nullptr) {
    entity.rules.push_back(Rule{});
    rule = &entity.rules.back();
    rule->name = name;
  }
  rule->check = std::move(tree);
  rule->checkText = checkText;
  rule->message = text;

  // A condition that comes out as null counts as passed: for "total > 0" with no total, coalesce
  // gives 1 and NOT makes it 0, so the record is not counted.
  const std::int64_t failing = ctx.count("SELECT count(*) AS n FROM " + q(entity.name) +
                                         " t WHERE NOT coalesce((" + conditionSql + "), 1)");
  if (failing > 0) {
    ctx.notes.push_back(std::to_string(failing) + " existing " +
                        (failing == 1 ? entity.name : plural(entity.name)) +
                        " do not pass; they keep their values and must pass when next saved");
  }
  // Records the resolved name and the rendered check rather than the raw arguments, so the entry
  // is complete even when the name or message was derived.
  ctx.record(
      "set_rule",
      base::Json{{"entity", entity.name}, {"name", name}, {"check", checkText}, {"message", text}});
  return "rule " + entity.name + "." + name + ": " + checkText + ", else \"" + text + "\"";
}

}  // namespace corvanta
