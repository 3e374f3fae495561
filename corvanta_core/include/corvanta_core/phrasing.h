#pragma once
// Automations in plain English for the automation screens: a sentence for
// the trigger and condition, and a title and a sentence for each step. A
// sentence is a list of phrases, each marked as connecting words, a value or
// a field, so a screen can show values and fields apart from the words
// around them; the sentence is the phrases' texts joined as they stand.
// Formulas are read aloud: fields by their labels, comparisons as words,
// literals as values.
//
// Threading: pure functions over a model the caller does not change meanwhile.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta_core/model.h"

namespace corvanta {

enum class PhraseKind : std::uint8_t { Words, Value, Field };

struct Phrase {
  std::string text;
  PhraseKind kind = PhraseKind::Words;
  bool operator==(const Phrase&) const = default;
};

// "When an invoice is added", ", if ", then the condition read aloud.
std::vector<Phrase> triggerPhrases(const AppModel& model, const Entity& entity,
                                   const Automation& automation);

// "Notify you", "Ask by email", "Create an order", "Wait 2 days", ...
std::string stepTitle(const AppModel& model, const Entity& entity, const AutomationStep& step);

// What the step does, read aloud; possibly empty.
std::vector<Phrase> stepPhrases(const AppModel& model, const Entity& entity,
                                const AutomationStep& step);

// A formula text (as the formula renderer writes it) read aloud over `entity`.
std::vector<Phrase> formulaPhrases(const AppModel& model, const Entity& entity,
                                   std::string_view formulaText);

// The last field of a dotted path of field names from `entity` (through links)
// and the fields' labels joined by " › "; nothing when the text is no path.
std::optional<std::pair<const Field*, std::string>> fieldPath(const AppModel& model,
                                                              const Entity& entity,
                                                              std::string_view text);

}  // namespace corvanta
