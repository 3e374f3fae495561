// use_pattern: the steps of a named pattern, run as one unit under the
// pattern's own actor.

#include <fmt/format.h>

#include <array>
#include <utility>

#include "corvanta_core/data/data.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/patterns.h"
#include "engine/app_access.h"
#include "engine/kept_asks.h"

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

// The normalised word is tried against the pattern names first and only then against the words
// that stand for one, so a word found in both means the pattern itself. When "price_list" is not a
// pattern name, it answers "catalog". A word found in neither answers nothing, which applyPattern
// reports as UnknownPattern.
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

}  // namespace

// The arguments are all checked before the first write, so a refusal up to that point has nothing
// to take back. After it, the first step that fails ends the run and its own result is the answer.
OpResult Data::applyPattern(const Json& args, const std::optional<std::string>& turn) {
  const Args read("use_pattern", args);
  const std::optional<std::string> given = read.optStr("pattern");
  if (!given)
    return OpResult::failure(
        OpError(OpErrorCode::MissingArgument, "use_pattern needs \"pattern\""));
  const std::optional<std::string> name = read.optStr("name");
  if (!name)
    return OpResult::failure(OpError(OpErrorCode::MissingArgument, "use_pattern needs \"name\""));
  const std::optional<std::string> pattern = patternOf(*given);
  if (!pattern) {
    return OpResult::failure(OpError(OpErrorCode::UnknownPattern,
                                     "no pattern \"" + *given + "\". patterns: " +
                                         fmt::format("{}", fmt::join(kPatternNames, ", "))));
  }
  // The check is made on the singular, normalised form, since that is the name the steps will use;
  // the failure quotes the name as it was given.
  const std::string entity = singular(normaliseName(*name));
  if (!isValidName(entity)) {
    return OpResult::failure(
        OpError(OpErrorCode::BadName, "\"" + *name + "\" cannot be used as a name"));
  }
  // applyStep adopts each step's model at once, and the savepoint takes back the database only, so
  // the model in memory needs a copy made before the first step.
  CorvantaApp::Remembered remembered = remember();
  // Whether the entity exists is asked before any step runs, because the steps themselves may add
  // it.
  const std::vector<OpCall> steps =
      expandPattern(*pattern, entity, _app.model().entity(entity) != nullptr);
  base::Database& db = detail::AppAccess::db(_app);
  // The newest question so far is the mark by which a failed run tells the questions its own steps
  // raised from those already waiting.
  const std::int64_t asksBefore = detail::lastAskId(db);
  base::Savepoint savepoint(db, "cv_pattern");
  std::vector<std::string> notes;
  bool changed = false;
  const std::string actor = "pattern:" + *pattern;
  for (const OpCall& step : steps) {
    OpResult result = detail::AppAccess::applyStep(_app, step.op, step.args, actor, turn);
    if (!result.ok) {
      // The order matters: the questions are read while their rows still exist, the rollback then
      // removes those rows with the steps, and askAgain stores them anew outside the savepoint.
      const std::vector<detail::KeptAsk> asks = detail::asksSince(db, asksBefore);
      savepoint.rollback();
      putBack(std::move(remembered));
      // The person is told a question waits for them: it must outlast the
      // rollback of the steps.
      detail::askAgain(db, asks);
      return result;
    }
    notes.insert(notes.end(), result.notes.begin(), result.notes.end());
    changed = changed || result.changed;
  }
  savepoint.release();
  const AppModel& model = _app.model();
  std::string text =
      entity + ": " + *pattern + " pattern (" + fieldNames(*model.entity(entity)) + ")";
  // The text grows by one part for each line entity, in the shape "entity: pattern pattern
  // (fields); line: fields".
  for (const Entity* line : model.linesOf(entity)) {
    text += "; " + line->name + ": " + fieldNames(*line);
  }
  return OpResult::success(text, std::move(notes), changed);
}

}  // namespace corvanta
