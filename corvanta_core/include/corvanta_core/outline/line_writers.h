#pragma once
// Canonical one-line texts of summaries, automations and steps. The outline
// writes them, and so do the operations that answer with them, the
// automation screens and the automation process (which labels workflows with
// automationLine). Each writer gives the line without indentation and without
// a note; texts that could hold a line break are written with a blank in its
// place, so a line never breaks apart.
//
// Threading: pure functions of their arguments, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "corvanta_core/model.h"

namespace corvanta {

// "summary <name>[ [chart]]: <measure> of <entity>; by <grouping>; when <filter>";
// the chart bracket only when the chart is not the default one (number
// without a grouping, bar with one); "?" for an entity that is gone.
std::string summaryLine(const AppModel& model, const Summary& summary);

// The aggregate word, with "(<expression>)" when the summary has one.
std::string measureText(const Summary& summary);

// The grouping field's name, or "<period>(<name>)"; nothing when the
// grouping field is not a field of the entity.
std::optional<std::string> groupText(const Entity& entity, const Summary& summary);

// "automation <name>[ (off)]: <trigger>[ when <condition>]".
std::string automationLine(const Automation& automation);

// "every <schedule>", "on entered <state>" or "on <event>".
std::string triggerText(const Automation& automation);

// The names of a model's fields by their ids, for writing the lines of many
// steps: the index is built on the first lookup, in time linear in the model,
// and each lookup then takes constant time where a search through the model
// takes time linear in it. Holds a reference to the model and views into it;
// the model must outlive it unchanged.
//
// Threading: use from one thread.
class FieldNames {
 public:
  explicit FieldNames(const AppModel& model) : _model(model) {}

  // The name of the field with that id in any entity (the first in model
  // order), or "?".
  std::string_view operator()(std::string_view fieldId);

 private:
  const AppModel& _model;
  bool _built = false;
  std::unordered_map<std::string_view, std::string_view> _byId;
};

// "step <action>[ <entity>][ to <recipient>][ when <condition>]: <body>".
std::string stepLine(const AppModel& model, const AutomationStep& step);

// The same line, the field names taken from `names`, an index of `model`.
std::string stepLine(const AppModel& model, FieldNames& names, const AutomationStep& step);

// Whether stepLine(model, names, step) is `line` once the white space of
// both is left out, told without writing the step's line.
bool sameStepLine(const AppModel& model, FieldNames& names, const AutomationStep& step,
                  std::string_view line);

// The text after the colon of a step line.
std::string stepBody(const AppModel& model, const AutomationStep& step);

// A wait time in the largest unit that divides it: "1 week", "3 days",
// "2 hours", "90 minutes"; 0 gives "0 weeks".
std::string durationText(std::int64_t minutes);

// A step message as one text: text parts as they are, formula parts as
// "{<text>}".
std::string messageText(const std::vector<base::Json>& message);

// The name of the field with that id in any entity (model order), or "?".
std::string fieldNameById(const AppModel& model, const std::string& fieldId);

}  // namespace corvanta
