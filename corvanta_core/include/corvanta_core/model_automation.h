#pragma once
// Automations of an entity: what the system does by itself when a record is
// created, updated or enters a state, or on a schedule; and their steps.
// Field and entity references inside steps are ids.
//
// Threading: plain values; not shared between threads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/model_parts.h"

namespace corvanta {

// What a step does; Unknown keeps a word that is no action.
enum class StepAction : std::uint8_t { Update, Create, Notify, Ask, Wait, Unknown };

template <>
struct WordsOf<StepAction> {
  static constexpr std::array<std::string_view, 5> kWords = {"update", "create", "notify", "ask",
                                                             "wait"};
};

using ActionWord = Word<StepAction>;

// The event that starts an automation; Unknown keeps a word that is no event.
enum class AutomationEvent : std::uint8_t { Created, Updated, EnteredState, Schedule, Unknown };

template <>
struct WordsOf<AutomationEvent> {
  static constexpr std::array<std::string_view, 4> kWords = {"created", "updated", "entered_state",
                                                             "schedule"};
};

using EventWord = Word<AutomationEvent>;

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
  explicit AutomationStep(ActionWord action);
  // The action given as its stored word (unknown words are kept).
  explicit AutomationStep(std::string_view actionText);

  ActionWord action;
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
  Automation(std::string id, std::string name, EventWord on);
  // The event given as its stored word (unknown words are kept).
  Automation(std::string id, std::string name, std::string_view onText);

  std::string id;
  std::string name;
  EventWord on;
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
