// Rule sets of the trigger node types: schedules, file watches, connector
// polls and the cross-workflow triggers.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "stenza/builtin_node_rules.h"
#include "stenza/cron.h"
#include "stenza/duration_text.h"
#include "stenza/errors.h"
#include "stenza/glob.h"
#include "stenza/value_text.h"
#include "validation/config_values.h"

namespace stenza {
namespace {

using detail::configValue;
using detail::isNonEmptyText;

// Only a FormatError becomes a finding; any other exception passes through to the caller.
void checkCron(NodeValidationContext& context, const std::string& cron) {
  try {
    parseCronExpression(cron);
  } catch (const FormatError& error) {
    context.error(
        "schedule_trigger.invalid-cron",
        fmt::format("SCHEDULE_TRIGGER cron \"{}\" did not parse: {}.", cron, error.what()),
        context.configPath("cron"), "Use a valid cron expression (minute hour dom month dow).");
  }
}

// Gathers all unknown events into one finding, in list order: ["create", "rename", "copy"] reports
// "rename, copy". The caller skips this check when the key is not set, so an empty list is an
// error while a missing one is not.
void checkEvents(NodeValidationContext& context, const base::Json& events) {
  if (!events.is_array() || events.empty()) {
    context.error("file_watch_trigger.empty-events",
                  "FILE_WATCH_TRIGGER \"events\" must be a non-empty list when set.",
                  context.configPath("events"), "Pick from: create, modify, delete, move.");
    return;
  }
  std::vector<std::string> unknown;
  for (const auto& event : events) {
    auto text = valueText(event);
    // Null is refused on its own, whatever text valueText makes of it. The other entries are
    // compared by their text form, and case matters.
    bool known = !event.is_null() &&
                 (text == "create" || text == "modify" || text == "delete" || text == "move");
    if (!known) unknown.push_back(text);
  }
  if (unknown.empty()) return;
  context.error(
      "file_watch_trigger.bad-event",
      fmt::format("FILE_WATCH_TRIGGER has unknown event(s): {}.", fmt::join(unknown, ", ")),
      context.configPath("events"), "Allowed: create, modify, delete, move.");
}

}  // namespace

// Either activator will do, so only the lack of both is an error. That case returns early, and
// "missed" is then not looked at. For "repeat" this method checks only that it is non-empty text.
void ScheduleTriggerRules::validate(NodeValidationContext& context) const {
  const auto& node = context.node();
  const auto* cron = configValue(node, "cron");
  if (!isNonEmptyText(cron) && !isNonEmptyText(configValue(node, "repeat"))) {
    context.error("schedule_trigger.missing-cron",
                  "SCHEDULE_TRIGGER requires either a \"cron\" string (cron-based activator) or a "
                  "\"repeat\" mode (friendly-spec activator).",
                  context.configPath(),
                  "Add cron: \"0 */5 * * * *\", or repeat: \"everyMinutes\" (+ every: 5).");
    return;
  }
  const auto* missed = configValue(node, "missed");
  // A null pointer means the key is not set, which is accepted because "skip" is the default.
  if (missed != nullptr && !detail::isTextIn(missed, {"skip", "once"})) {
    context.error("schedule_trigger.invalid-missed",
                  fmt::format("SCHEDULE_TRIGGER \"missed\" is \"{}\".", valueText(*missed)),
                  context.configPath("missed"),
                  "Use \"skip\" (the default) to drop ticks that fall due while the runtime is "
                  "down, or \"once\" to run once for them at boot.");
  }
  // The cron text is parsed whenever there is one, even if "repeat" is set as well.
  if (isNonEmptyText(cron)) checkCron(context, cron->get<std::string>());
}

// The keys are checked independently without an early return, so one call can report a missing
// path, bad events, a bad glob and a bad debounce together.
void FileWatchTriggerRules::validate(NodeValidationContext& context) const {
  const auto& node = context.node();
  if (!isNonEmptyText(configValue(node, "path"))) {
    context.error("file_watch_trigger.missing-path",
                  "FILE_WATCH_TRIGGER requires a non-empty \"path\" config string (absolute "
                  "directory path to watch).",
                  context.configPath("path"), "Add e.g. path: \"/Users/me/Downloads\".");
  }
  if (const auto* events = configValue(node, "events")) checkEvents(context, *events);
  const auto* glob = configValue(node, "glob");
  // Only non-empty text reaches the parser, which also makes the string access below valid. Parse
  // failures come back as a value here, not as an exception as with cron.
  if (isNonEmptyText(glob)) {
    const auto& pattern = glob->get_ref<const std::string&>();
    auto parsed = Glob::parse(pattern);
    if (!parsed) {
      context.error("file_watch_trigger.bad-glob",
                    fmt::format("FILE_WATCH_TRIGGER glob \"{}\" did not parse: {}.", pattern,
                                parsed.error().message),
                    context.configPath("glob"),
                    "Use a POSIX-style glob (e.g. \"*.pdf\", \"**/*.log\").");
    }
  }
  const auto* debounce = configValue(node, "debounceMs");
  // The type test comes first, so integerValue is called for numbers only. 0 and 500 pass; -1 and
  // the text "500" are reported.
  if (debounce != nullptr && (!debounce->is_number() || integerValue(*debounce) < 0)) {
    context.error("file_watch_trigger.bad-debounce",
                  fmt::format("FILE_WATCH_TRIGGER debounceMs must be a non-negative integer (got "
                              "\"{}\").",
                              valueText(*debounce)),
                  context.configPath("debounceMs"),
                  "Use 0 to disable, or a positive int (e.g. 500).");
  }
}

// The connector, the interval and the per-poll maximum are judged separately. The last two are
// optional, and a missing connector does not keep them from being checked.
void ConnectorPollTriggerRules::validate(NodeValidationContext& context) const {
  const auto& node = context.node();
  if (!isNonEmptyText(configValue(node, "connectorId"))) {
    context.error("connector_poll_trigger.missing-connector",
                  "CONNECTOR_POLL_TRIGGER requires a non-empty \"connectorId\" string.",
                  context.configPath("connectorId"),
                  "Pick a configured connector id (set up via Settings).");
  }
  const auto* interval = configValue(node, "intervalSec");
  // The bound is inclusive: an interval of exactly kMinIntervalSec passes. The message takes its
  // numbers from the same constant, so both change together.
  if (interval != nullptr &&
      (!interval->is_number() || integerValue(*interval) < kMinIntervalSec)) {
    context.error(
        "connector_poll_trigger.interval-too-short",
        fmt::format("CONNECTOR_POLL_TRIGGER intervalSec must be an integer >= {0} (got "
                    "\"{1}\"). Polling more often than every {0}s risks rate-limit storms.",
                    kMinIntervalSec, valueText(*interval)),
        context.configPath("intervalSec"), "Use 60 for \"every minute\" or larger.");
  }
  const auto* maxPerPoll = configValue(node, "maxPerPoll");
  if (maxPerPoll == nullptr) return;
  // Too large a number is reported through overLimit with the value and the limit, then the method
  // returns, so one value never yields two findings. Text is left to the check below.
  if (maxPerPoll->is_number() && integerValue(*maxPerPoll) > kMaxPerPoll) {
    context.overLimit("connector_poll.max-per-poll-too-high", "maxPerPoll",
                      integerValue(*maxPerPoll), kMaxPerPoll);
    return;
  }
  // Here 0, negative numbers and anything that is not a number are reported. Together with the
  // limit above, 1 to kMaxPerPoll is the accepted range.
  if (!maxPerPoll->is_number() || integerValue(*maxPerPoll) < 1) {
    context.error("connector_poll_trigger.bad-max",
                  fmt::format("CONNECTOR_POLL_TRIGGER maxPerPoll must be a positive integer (got "
                              "\"{}\").",
                              valueText(*maxPerPoll)),
                  context.configPath("maxPerPoll"), "Use e.g. 10 — caps the per-poll fan-out.");
  }
}

// Serves more than one trigger type, with _nodeType supplying both message and code:
// "ERROR_TRIGGER" gives the code "error_trigger.missing-target". The self-reference code is the
// same for every type.
void CrossWorkflowTriggerRules::validate(NodeValidationContext& context) const {
  const auto* target = configValue(context.node(), "workflowName");
  if (!isNonEmptyText(target)) {
    context.error(base::asciiLower(_nodeType) + ".missing-target",
                  fmt::format("{} requires a non-empty \"workflowName\" (workflow name, id, or "
                              "\"*\" for any).",
                              _nodeType),
                  context.configPath("workflowName"), "Add the target workflow name.");
    return;
  }
  const auto& graphName = context.graph().name();
  // The text check above must come first, because get_ref throws on a JSON value that is not a
  // string. The comparison with the graph's name is exact and case-sensitive.
  if (target->get_ref<const std::string&>() != graphName) return;
  context.error("trigger.self-reference",
                fmt::format("{} in workflow \"{}\" targets itself — a workflow cannot trigger its "
                            "own runs.",
                            _nodeType, graphName),
                context.configPath("workflowName"),
                "Point workflowName at a different workflow, or use \"*\" (ERROR_TRIGGER only) to "
                "watch every workflow except this one.");
}

}  // namespace stenza
