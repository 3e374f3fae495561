#pragma once
// Automations of an entity: what the system does by itself when a record is
// created, updated or enters a state, or on a schedule; and their steps.
// Field and entity references inside steps are ids.
//
// Threading: plain values; not shared between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/model_parts.h"

namespace corvanta {

// One assignment of an update or create step.
struct StepValue {
  std::string field;
  FormulaAst value = base::Json::object();
  std::string text;

  base::Json toJson() const;
  static StepValue fromJson(const base::Json& json, const std::string& path = "value");
  bool operator==(const StepValue&) const = default;
};

struct AutomationStep {
  AutomationStep() = default;
  explicit AutomationStep(std::string action);

  // update, create, notify, ask or wait.
  std::string action;
  // For create: id of the entity of the new record.
  std::optional<std::string> target;
  std::vector<StepValue> values;
  // Pieces of a notify or ask text: a JSON string is literal text, a JSON
  // object holds "ast" (formula) and "text" (its source). Kept as stored.
  std::vector<base::Json> message;
  std::optional<std::int64_t> minutes;
  FormulaAst until;
  std::optional<std::string> untilText;
  FormulaAst when;
  std::optional<std::string> whenText;
  std::optional<std::string> choose;
  std::vector<std::string> expects;
  FormulaAst to;
  std::optional<std::string> toText;

  base::Json toJson() const;
  static AutomationStep fromJson(const base::Json& json, const std::string& path = "step");
  bool operator==(const AutomationStep&) const = default;
};

struct Automation {
  Automation() = default;
  Automation(std::string id, std::string name, std::string on);

  std::string id;
  std::string name;
  // created, updated, entered_state or schedule.
  std::string on;
  bool paused = false;
  std::optional<std::string> state;
  // Normalised schedule text of a scheduled automation.
  std::optional<std::string> every;
  FormulaAst when;
  std::optional<std::string> whenText;
  std::optional<std::string> note;
  std::vector<AutomationStep> steps;

  base::Json toJson() const;
  static Automation fromJson(const base::Json& json, const std::string& path = "automation");
  bool operator==(const Automation&) const = default;
};

}  // namespace corvanta
