/*
 * Builds the plain-text description of one entity: a head line, then its fields, transitions,
 * rules, list, views and automations, joined by line feeds. The part helpers append to one shared
 * vector of lines, so the order of the calls is the order of the text. Nesting shows only as
 * indent: two blanks for a part, four for its entries, six for an automation's steps.
 */
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/outline/line_writers.h"
#include "corvanta_core/outline/render.h"
#include "outline/text_helpers.h"

namespace corvanta {
namespace {

using Lines = std::vector<std::string>;

// The text after "<entity>." of a description.
std::string withoutEntity(const Entity& entity, const std::string& text) {
  // Cuts by length without checking the prefix: for an entity named "order", "order.total" is cut
  // at 6 and gives "total". A text shorter than the name makes substr throw std::out_of_range.
  return text.substr(entity.name.size() + 1);
}

// The text after the first word and its blank.
std::string withoutWord(const std::string& text) {
  const std::size_t blank = text.find(' ');
  // A text without a blank comes back whole, not empty.
  return blank == std::string::npos ? text : text.substr(blank + 1);
}

void transitions(const Entity& entity, Lines& lines) {
  // The states may be absent, so they are tested before their transitions are read; either way out
  // leaves no heading without entries.
  if (!entity.states || entity.states->transitions.empty()) return;
  lines.emplace_back("  transitions:");
  for (const Transition& transition : entity.states->transitions) {
    lines.push_back("    " + withoutEntity(entity, describeTransition(transition, entity)));
  }
}

void rules(const Entity& entity, Lines& lines) {
  if (entity.rules.empty()) return;
  lines.emplace_back("  rules:");
  for (const Rule& rule : entity.rules) {
    lines.push_back("    " + rule.name + ": " + rule.checkText + ", else \"" + rule.message + "\"");
  }
}

void views(const Entity& entity, Lines& lines) {
  if (entity.views.empty()) return;
  lines.emplace_back("  views:");
  for (const SavedView& view : entity.views) {
    lines.push_back("    " + withoutWord(viewLine(entity, view)));
  }
}

void automations(const Entity& entity, const AppModel& model, Lines& lines) {
  if (entity.automations.empty()) return;
  lines.emplace_back("  automations:");
  for (const Automation& automation : entity.automations) {
    lines.push_back("    " + withoutWord(automationLine(automation)));
    // Declared inside the loop so that each automation's steps count from 1 again.
    int number = 0;
    for (const AutomationStep& step : automation.steps) {
      lines.push_back("      " + std::to_string(++number) + ". " +
                      withoutWord(stepLine(model, step)));
    }
  }
}

}  // namespace

std::string entityDetail(const Entity& entity, const AppModel& model) {
  Lines lines{entity.name + " " + detail::kindBracket(entity) + " title=" + entity.title};
  for (const Field& field : entity.fields) {
    lines.push_back("  " + withoutEntity(entity, describeField(entity, field)));
  }
  transitions(entity, lines);
  rules(entity, lines);
  if (entity.list) lines.push_back("  " + listLine(entity));
  views(entity, lines);
  automations(entity, model, lines);
  return detail::join(lines, "\n");
}

}  // namespace corvanta
