/*
 * The common frame of the executors that work on one record. execute() settles whether the step
 * may run at all, in the order import, entity, record and chain limits, and then calls run() with
 * a StepTarget that holds the record and the access to it. The helpers below it evaluate the
 * formulas in the node's config against that record, for field values, a mail address or a
 * message. They report a refusal by throwing, and refusalsAsFailures() around run() turns that
 * into the node's result.
 */
#include "executors/corv_executor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/sqlite.h"
#include "base/text_walk.h"
#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/records/record_error.h"

namespace corvanta::detail {
namespace {

using base::Json;

// The record id a resolved "record" config gives: an integer, or a text
// that spells one.
std::optional<std::int64_t> recordIdOf(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  std::int64_t id = 0;
  const char* end = text.data() + text.size();
  // The whole text has to be a number that fits: "42" gives 42, while "42a", " 42" and a number
  // beyond 64 bits give nothing.
  auto [stop, error] = std::from_chars(text.data(), end, id);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return id;
}

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "@" with something before it, and after it a domain with a dot that
// has something on both sides; no white space anywhere.
bool looksLikeEmail(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == 0 || at == std::string_view::npos) return false;
  if (text.find('@', at + 1) != std::string_view::npos) return false;
  for (char c : text) {
    if (isAsciiSpace(c)) return false;
  }
  const std::string_view domain = text.substr(at + 1);
  const std::size_t dot = domain.rfind('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size();
}

}  // namespace

// Returns a reference, so a missing key needs a null value that outlives the call, hence the
// static one.
const Json& configAst(const stenza::ExecutorContext& context, const char* key) {
  static const Json kNone;
  const Json* value = context.rawConfig(key);
  return value == nullptr ? kNone : *value;
}

std::optional<std::string> rawText(const stenza::ExecutorContext& context, const char* key) {
  const Json* value = context.rawConfig(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::variant<const Entity*, stenza::FailedResult> automationEntity(
    CorvantaApp& app, const stenza::ExecutorContext& context) {
  // Refreshed before the lookup, so that the entity comes from the current model and not from one
  // loaded for an earlier step.
  app.refresh();
  const std::optional<std::string> entityId = rawText(context, "entity");
  const Entity* entity = entityId ? app.model().entityById(*entityId) : nullptr;
  if (entity == nullptr) {
    return failed("the entity this automation is on is gone", stenza::FailureKind::notFound);
  }
  return entity;
}

stenza::FailedResult failed(std::string message, stenza::FailureKind kind) {
  stenza::FailedResult failure;
  failure.message = std::move(message);
  failure.kind = kind;
  return failure;
}

stenza::DeferredResult notYet(std::string why) {
  stenza::DeferredResult later;
  later.reason = std::move(why);
  later.after = kNotYetAfter;
  return later;
}

// Gives a deferral while an import runs and nothing otherwise, so a caller returns the result if
// there is one and goes on if not.
std::optional<stenza::DeferredResult> whileImporting(CorvantaApp& app) {
  if (!app.importRunning()) return std::nullopt;
  return notYet("waits for the import to end");
}

stenza::NodeExecutorResult refusalsAsFailures(
    const std::function<stenza::NodeExecutorResult()>& body) {
  try {
    return body();
  } catch (const base::SqliteError& error) {
    // The app is busy: the visit wrote nothing and goes again later.
    if (error.isBusy()) return notYet(error.what());
    // Any other database error is no refusal of the record, so it goes on to the runtime
    // unchanged.
    throw;
  } catch (const RecordError& error) {
    return failed(error.what(), stenza::FailureKind::denied);
  } catch (const FormatRefusal& error) {
    return failed(error.what(), stenza::FailureKind::denied);
  } catch (const FormulaError& error) {
    return failed(error.what(), stenza::FailureKind::invalidConfig);
  }
}

stenza::NodeExecutorResult CorvExecutor::execute(const stenza::ExecutorContext& context) {
  // What an import holds is neither read nor written before it has ended.
  if (auto later = whileImporting(_app)) return std::move(*later);
  auto found = automationEntity(_app, context);
  if (auto* gone = std::get_if<stenza::FailedResult>(&found)) return std::move(*gone);
  const Entity* entity = std::get<const Entity*>(found);
  const Json record = context.resolvedConfig("record").value_or(Json());
  const std::optional<std::int64_t> id = recordIdOf(record);
  if (!id) {
    // A missing record shows as null, so the message names what was given.
    const std::string given = record.is_null() ? "null" : plainText(record);
    return failed("no record to work on (" + given + ")", stenza::FailureKind::invalidInput);
  }
  static const Json kNoInputs;
  // Without a run context the inputs are null, which placeOfRun() reads as depth 0 and a chain
  // named after the instance.
  const ChainPlace place = placeOfRun(
      context.context != nullptr ? context.context->inputs() : kNoInputs, context.instanceId);
  // Checked before run(), so a stopped step writes nothing. With a limit of 16, a run at depth 15
  // still works and records its events at 16, and the runs those start are stopped here.
  if (const std::optional<ChainStop> stop = chainStop(place)) {
    return failed(chainStopRefusal(*stop), stenza::FailureKind::limitExceeded);
  }
  const std::string actor = rawText(context, "automation").value_or("automation");
  // The visit's writes record events one deeper in the run's chain.
  Records access(_app, RecordsOptions{actor, true, nullptr, place.depth + 1, place.chain});
  // The target refers to the access object above, so it is valid only during this call and run()
  // must not keep it.
  StepTarget on{*entity, *id, actor, access};
  return refusalsAsFailures([&] { return run(context, on); });
}

Records& CorvExecutor::records(const StepTarget& on) { return on.access; }

// The formulas read the record the run is about, while the fields are those of the receiving
// entity, which can be another one. An entry whose field no longer exists is skipped, and if a
// field is listed twice the later value stays.
Json CorvExecutor::values(const stenza::ExecutorContext& context, const StepTarget& on,
                          const Entity& receiving) {
  Json out = Json::object();
  const Json* list = context.rawConfig("values");
  if (list == nullptr || !list->is_array()) return out;
  Records& access = records(on);
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    const Json field = entry.value("field", Json());
    if (!field.is_string()) continue;
    const Field* target = receiving.fieldById(field.get_ref<const std::string&>());
    if (target == nullptr) continue;
    const Json tree = entry.value("value", Json());
    Json value = access.evaluate(on.entity.name, on.record, tree);
    if (target->type == FieldType::Money && value.is_number()) {
      // The number alone does not tell cents from currency units, so the formula's type decides. A
      // money formula that gives 1250.4 is saved as the integer 1250, in cents; a plain number
      // formula that gives 12 is passed as 12.0 and means 12 units, not 12 cents.
      const CompiledFormula compiled = compileExpression(_app.model(), on.entity, tree);
      // Cents stay whole; any other number is an amount in currency units,
      // which the save reads from a real number.
      if (compiled.type == FieldType::Money) {
        value = static_cast<std::int64_t>(std::llround(value.get<double>()));
      } else {
        value = value.get<double>();
      }
    }
    // The config names fields by id, but the result is keyed by the field's current name.
    out[target->name] = std::move(value);
  }
  return out;
}

// Nothing means that the node has no "to" at all. A formula that is there but gives an empty or
// malformed address throws instead, which fails the step as denied.
std::optional<std::string> CorvExecutor::address(const stenza::ExecutorContext& context,
                                                 const StepTarget& on) {
  if (context.rawConfig("to") == nullptr) return std::nullopt;
  Records& access = records(on);
  const Json value = access.evaluate(on.entity.name, on.record, configAst(context, "to"));
  const std::string text(base::trimUnicodeSpace(plainText(value)));
  // Only the error texts need the title, so the record is read only then. If the record is gone,
  // the title is made from its id alone.
  const auto title = [&] {
    std::optional<RowData> row = access.get(on.entity.name, on.record);
    Json values = row ? row->values : Json{{"id", on.record}};
    return access.titleOf(on.entity, values);
  };
  if (text.empty()) throw RecordError(title() + " has no email address to send to");
  if (!looksLikeEmail(text)) {
    throw RecordError("\"" + text + "\" of " + title() + " is not an email address");
  }
  return text;
}

std::string CorvExecutor::message(const stenza::ExecutorContext& context, const StepTarget& on) {
  const Json* parts = context.rawConfig("message");
  // A missing or malformed message is rendered as an empty list of parts and does not fail the
  // step here.
  const Json list = parts != nullptr && parts->is_array() ? *parts : Json::array();
  return records(on).renderMessage(on.entity.name, on.record, list);
}

}  // namespace corvanta::detail
