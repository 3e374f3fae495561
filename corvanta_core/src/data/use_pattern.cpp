// use_pattern: the steps of a named pattern, run as one unit under the
// pattern's own actor.

#include <fmt/format.h>

#include <array>
#include <utility>

#include "corvanta_core/data/data.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/patterns.h"

namespace corvanta {
namespace {

using base::Json;

// Words that stand for a pattern.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kPatternWords = {{
    {"person", "contact"},   {"company", "contact"},    {"customer", "contact"},
    {"supplier", "contact"}, {"product", "catalog"},    {"item", "catalog"},
    {"service", "catalog"},  {"price_list", "catalog"}, {"lookup", "category"},
    {"list", "category"},    {"tag", "category"},       {"invoice", "document"},
    {"order", "document"},   {"quote", "document"},     {"transaction", "document"},
    {"todo", "task"},        {"event", "log"},          {"entry", "log"},
    {"payment", "log"},
}};

std::optional<std::string> patternOf(std::string_view given) {
  const std::string word = normaliseName(given);
  for (std::string_view name : kPatternNames) {
    if (name == word) return word;
  }
  for (const auto& [alias, name] : kPatternWords) {
    if (alias == word) return std::string(name);
  }
  return std::nullopt;
}

// The consent questions asked since `after`, to be asked again once the
// steps that raised them are rolled back.
struct PendingAsk {
  std::string ts;
  std::optional<std::string> turn;
  std::string actor, op, args, message;
};

std::vector<PendingAsk> asksSince(base::Database& db, std::int64_t after) {
  base::Statement select = db.prepare(
      "SELECT ts, turn, actor, op, args, message FROM _cv_asks WHERE id > ? ORDER BY id");
  select.bind(1, after);
  std::vector<PendingAsk> asks;
  while (select.step()) {
    asks.push_back({select.getText(0), select.getOptionalText(1), select.getText(2),
                    select.getText(3), select.getText(4), select.getText(5)});
  }
  return asks;
}

void askAgain(base::Database& db, const std::vector<PendingAsk>& asks) {
  for (const PendingAsk& ask : asks) {
    db.prepare(
          "INSERT INTO _cv_asks (ts, turn, actor, op, args, message) VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, ask.ts)
        .bind(2, ask.turn)
        .bind(3, ask.actor)
        .bind(4, ask.op)
        .bind(5, ask.args)
        .bind(6, ask.message)
        .exec();
  }
}

}  // namespace

OpResult Data::applyPattern(const Json& args, const std::optional<std::string>& turn) {
  const Args read("use_pattern", args);
  const std::optional<std::string> given = read.optStr("pattern");
  if (!given)
    return OpResult::failure(OpError("missing_argument", "use_pattern needs \"pattern\""));
  const std::optional<std::string> name = read.optStr("name");
  if (!name) return OpResult::failure(OpError("missing_argument", "use_pattern needs \"name\""));
  const std::optional<std::string> pattern = patternOf(*given);
  if (!pattern) {
    return OpResult::failure(
        OpError("unknown_pattern", "no pattern \"" + *given + "\". patterns: " +
                                       fmt::format("{}", fmt::join(kPatternNames, ", "))));
  }
  const std::string entity = singular(normaliseName(*name));
  if (!isValidName(entity)) {
    return OpResult::failure(OpError("bad_name", "\"" + *name + "\" cannot be used as a name"));
  }
  CorvantaApp::Remembered remembered = remember();
  const std::vector<OpCall> steps =
      expandPattern(*pattern, entity, _app.model().entity(entity) != nullptr);
  base::Database& db = _app.db();
  const std::int64_t asksBefore = db.scalarInt("SELECT coalesce(max(id), 0) FROM _cv_asks");
  base::Savepoint savepoint(db, "cv_pattern");
  std::vector<std::string> notes;
  bool changed = false;
  const std::string actor = "pattern:" + *pattern;
  for (const OpCall& step : steps) {
    OpResult result = _app.applyOne(step.op, step.args, actor, turn);
    if (!result.ok) {
      const std::vector<PendingAsk> asks = asksSince(db, asksBefore);
      savepoint.rollback();
      putBack(std::move(remembered));
      // The person is told a question waits for them: it must outlast the
      // rollback of the steps.
      askAgain(db, asks);
      return result;
    }
    notes.insert(notes.end(), result.notes.begin(), result.notes.end());
    changed = changed || result.changed;
  }
  savepoint.release();
  const AppModel& model = _app.model();
  std::string text =
      entity + ": " + *pattern + " pattern (" + fieldNames(*model.entity(entity)) + ")";
  for (const Entity* line : model.linesOf(entity)) {
    text += "; " + line->name + ": " + fieldNames(*line);
  }
  return OpResult::success(text, std::move(notes), changed);
}

}  // namespace corvanta
