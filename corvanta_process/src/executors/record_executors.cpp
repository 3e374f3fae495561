// RECORD_CHECK, RECORD_UPDATE, RECORD_CREATE and RECORD_WAIT: the steps that
// read, change and create records, and wait for a time a record gives.

#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/text.h"
#include "executors/corv_executor.h"
#include "executors/executor_set.h"

namespace corvanta::detail {
namespace {

using base::Json;
using stenza::CompletedResult;
using stenza::ExecutorContext;
using stenza::NodeExecutorResult;

// Reads back the id that a once() body returned as text. Without a text, or with one that does not
// start with a number, from_chars leaves `id` alone and the result is 0.
std::int64_t storedId(const std::optional<std::string>& text) {
  std::int64_t id = 0;
  if (text) std::from_chars(text->data(), text->data() + text->size(), id);
  return id;
}

// Evaluates the "when" condition on the record with the actor's access, and gives the outcome both
// as data and as the text "true" or "false".
class CheckExecutor final : public CorvExecutor {
 public:
  using CorvExecutor::CorvExecutor;
  std::string nodeType() const override { return "RECORD_CHECK"; }

 protected:
  NodeExecutorResult run(const ExecutorContext& context, const StepTarget& on) override {
    const bool holds = records(on).holds(on.entity.name, on.record, configAst(context, "when"));
    return CompletedResult{Json{{"holds", holds}}, holds ? "true" : "false"};
  }
};

class UpdateExecutor final : public CorvExecutor {
 public:
  UpdateExecutor(CorvantaApp& app, WroteNotifier wrote)
      : CorvExecutor(app), _wrote(std::move(wrote)) {}
  std::string nodeType() const override { return "RECORD_UPDATE"; }

 protected:
  NodeExecutorResult run(const ExecutorContext& context, const StepTarget& on) override {
    // Evaluating the values and saving them sit in one body under the visit's id, so the two are
    // run or left out together.
    app().once(context.visitId, [&]() -> std::optional<std::string> {
      Json changes = values(context, on, on.entity);
      // When the config sets no values, nothing is saved, yet the record's id still stands as the
      // visit's outcome.
      if (!changes.empty()) records(on).save(on.entity.name, changes, on.record);
      return std::to_string(on.record);
    });
    _wrote();
    return CompletedResult{Json{{"id", on.record}}};
  }

 private:
  WroteNotifier _wrote;
};

// The one single-valued link of `target` to the entity, or null when it has
// none or more than one.
const Field* backReference(const Entity& target, const std::string& entity) {
  const Field* found = nullptr;
  for (const Field& field : target.fields) {
    // Links that hold several records or point to another entity do not count.
    if (field.type != FieldType::Ref || field.many || field.target != entity) continue;
    // A second match makes the choice ambiguous. With only "customer" linking to the entity that
    // field is returned; with "customer" and "payer" both linking to it the result is null, and no
    // link is filled in by itself.
    if (found != nullptr) return nullptr;
    found = &field;
  }
  return found;
}

// Creates a record of another or the same entity, with values evaluated on the triggering record,
// and links it back to that record where the link is unambiguous.
class CreateExecutor final : public CorvExecutor {
 public:
  CreateExecutor(CorvantaApp& app, WroteNotifier wrote)
      : CorvExecutor(app), _wrote(std::move(wrote)) {}
  std::string nodeType() const override { return "RECORD_CREATE"; }

 protected:
  NodeExecutorResult run(const ExecutorContext& context, const StepTarget& on) override {
    const std::optional<std::string> targetId = rawText(context, "target");
    const Entity* found = targetId ? app().model().entityById(*targetId) : nullptr;
    if (found == nullptr) {
      return failed("the entity it creates is gone", stenza::FailureKind::notFound);
    }
    // A copy, because the pointer leads into the model, which may be reloaded while the record is
    // written.
    const Entity target = *found;
    const std::optional<std::string> made =
        app().once(context.visitId, [&]() -> std::optional<std::string> {
          Records& access = records(on);
          // The order decides which value wins: the defaults come first, the configured values
          // overwrite them, and the link back fills only what is then still open.
          Json record = access.defaults(target);
          const Json given = values(context, on, target);
          for (const auto& [name, value] : given.items()) record[name] = value;
          const Field* back = backReference(target, on.entity.name);
          // A configured link is kept. One that is absent or null, even when the config itself
          // gave null, is set to the triggering record.
          if (back != nullptr && (!record.contains(back->name) || record[back->name].is_null())) {
            record[back->name] = on.record;
          }
          return std::to_string(access.save(target.name, record));
        });
    _wrote();
    return CompletedResult{Json{{"id", storedId(made)}, {"entity", target.name}}};
  }

 private:
  WroteNotifier _wrote;
};

// A date (midnight, local time) or a date-time (UTC unless it names a zone).
std::optional<base::WallTime> readWhen(const Json& value) {
  // An empty date field arrives as null and so gives no time.
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // The length tells the two forms apart: "2024-05-01" has exactly 10 characters and is read as a
  // date, and a text of another length goes to the date-time parser.
  if (text.size() == 10) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool dash = i == 4 || i == 7;
      // Dashes must stand at positions 4 and 7 and digits everywhere else, so the std::stoi calls
      // below get digits only and cannot throw.
      if (dash ? text[i] != '-' : !base::isAsciiDigit(text[i])) return std::nullopt;
    }
    base::LocalTime local;
    local.year = std::stoi(text.substr(0, 4));
    local.month = std::stoi(text.substr(5, 2));
    local.day = std::stoi(text.substr(8, 2));
    // A coarse check that does not know the length of a month: "2024-02-31" passes here and is
    // left to tryFromLocal().
    if (local.month < 1 || local.month > 12 || local.day < 1 || local.day > 31) {
      return std::nullopt;
    }
    return base::tryFromLocal(local);
  }
  return base::parseIsoUtc(text);
}

// Holds the run until the time that the "until" formula gives for the record, by setting a delay
// timer and reporting the node as waiting.
class WaitUntilExecutor final : public CorvExecutor {
 public:
  using CorvExecutor::CorvExecutor;
  std::string nodeType() const override { return "RECORD_WAIT"; }

 protected:
  NodeExecutorResult run(const ExecutorContext& context, const StepTarget& on) override {
    const Json value = records(on).evaluate(on.entity.name, on.record, configAst(context, "until"));
    const std::optional<base::WallTime> until = readWhen(value);
    // Only a readable time that is still ahead makes the run wait. A null, an unreadable text, a
    // past time or exactly now completes the step at once with "waited" false.
    if (until && *until > context.now()) {
      if (context.delays == nullptr) throw std::logic_error("RECORD_WAIT needs the delay timers");
      // The timer is set before the waiting result is returned, and both carry the same time.
      context.delays->schedule(context.activationId, *until, context.instanceId, context.node.id);
      return stenza::WaitingResult{Json{{"kind", "delay"}}, *until};
    }
    return CompletedResult{Json{{"until", value}, {"waited", false}}};
  }
};

}  // namespace

stenza::NodeExecutorPtr makeCheckExecutor(CorvantaApp& app) {
  return std::make_shared<CheckExecutor>(app);
}
stenza::NodeExecutorPtr makeUpdateExecutor(CorvantaApp& app, WroteNotifier wrote) {
  return std::make_shared<UpdateExecutor>(app, std::move(wrote));
}
stenza::NodeExecutorPtr makeCreateExecutor(CorvantaApp& app, WroteNotifier wrote) {
  return std::make_shared<CreateExecutor>(app, std::move(wrote));
}
stenza::NodeExecutorPtr makeWaitUntilExecutor(CorvantaApp& app) {
  return std::make_shared<WaitUntilExecutor>(app);
}

}  // namespace corvanta::detail
