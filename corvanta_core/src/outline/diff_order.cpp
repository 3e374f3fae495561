// The order of the diff's deferred calls: a formula field is made only once
// the formula fields it reads are there, whichever entity holds them and
// wherever the outline writes them; what reads an entity's formula fields
// (its transitions, rules, list, views and automations, and summaries) comes
// after them too. Calls already in such an order keep it.

#include <algorithm>
#include <functional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/naming.h"
#include "outline/diff_support.h"

namespace corvanta::detail {
namespace {

// Calls that move together: one set_formula call, or a run of the other
// calls of one entity (one summary, one entity's parts after its formulas).
struct DeferredUnit {
  std::size_t first = 0;
  std::size_t end = 0;
  std::string entity;
  // The field a set_formula call makes; empty for the other units.
  std::string makes;
  // Units that must come before this one.
  std::vector<std::size_t> after;
};

// A string argument; any other value or none is the empty text.
std::string stringArg(const base::Json& args, const char* key) {
  const auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The entity a deferred call belongs to, as the outline writes it.
std::string entityOfCall(const OpCall& call) {
  if (call.name() != OpId::SetStep) return stringArg(call.args, "entity");
  const std::string path = stringArg(call.args, "automation");
  return path.substr(0, path.find('.'));
}

// The names written in a formula or condition, dotted paths whole; none for
// a text that does not lex (the engine reports it when the call runs).
std::vector<std::string> namesWritten(std::string_view text) {
  std::vector<std::string> names;
  try {
    for (FormulaToken& token : lexFormula(text)) {
      if (token.kind == TokenKind::Id) names.push_back(std::move(token.text));
    }
  } catch (const FormulaError&) {
    return {};
  }
  return names;
}

std::vector<std::string> segmentsOf(std::string_view written) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= written.size()) {
    const std::size_t dot = std::min(written.find('.', start), written.size());
    segments.push_back(normaliseName(written.substr(start, dot - start)));
    start = dot + 1;
  }
  return segments;
}

using FormulaSink = std::function<void(std::string_view entity, std::string_view field)>;

// Calls `sink` with each formula field of the outline that a name written on
// `home` may read. A path is followed through the links and lines fields the
// outline gives; a step it cannot follow (a reverse link, a list read by its
// field's name alone, an entity the outline leaves out) may read a formula
// field of that name of any entity. Reading too much only orders more.
void formulasRead(const ParsedOutline& outline, std::string_view home, std::string_view written,
                  const FormulaSink& sink) {
  const std::vector<std::string> segments = segmentsOf(written);
  const OutlineEntity* entity = outline.entity(home);
  std::size_t at = 0;
  for (; at < segments.size() && entity != nullptr; ++at) {
    const OutlineField* field = entity->field(segments[at]);
    if (field == nullptr) break;
    if (at + 1 == segments.size()) {
      if (field->type == FieldType::Formula) sink(entity->name.view(), field->name.view());
      return;
    }
    if (!field->target) return;
    entity = outline.entity(field->target->view());
  }
  for (; at < segments.size(); ++at) {
    for (const OutlineEntity& any : outline.entities) {
      const OutlineField* field = any.field(segments[at]);
      if (field != nullptr && field->type == FieldType::Formula) {
        sink(any.name.view(), field->name.view());
      }
    }
  }
}

// The texts of a call that read fields of its entity as formulas do.
std::vector<std::string> formulaTexts(const OpCall& call) {
  switch (call.name().id()) {
    case OpId::SetFormula:
      return {stringArg(call.args, "formula")};
    case OpId::SetRule:
      return {stringArg(call.args, "check")};
    case OpId::SetSummary:
      return {stringArg(call.args, "measure"), stringArg(call.args, "group_by"),
              stringArg(call.args, "filter")};
    default:
      return {stringArg(call.args, "when"), stringArg(call.args, "filter"),
              stringArg(call.args, "values")};
  }
}

std::vector<DeferredUnit> unitsOf(const std::vector<OpCall>& calls) {
  std::vector<DeferredUnit> units;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const OpCall& call = calls[i];
    const bool formula = call.name() == OpId::SetFormula;
    std::string entity = entityOfCall(call);
    const bool joins = !formula && call.name() != OpId::SetSummary && !units.empty() &&
                       units.back().makes.empty() && units.back().entity == entity &&
                       calls[units.back().first].name() != OpId::SetSummary;
    if (joins) {
      units.back().end = i + 1;
      continue;
    }
    units.push_back(DeferredUnit{i,
                                 i + 1,
                                 std::move(entity),
                                 formula ? normaliseName(stringArg(call.args, "name")) : "",
                                 {}});
  }
  return units;
}

// Fills in each unit's `after`: the formula units it reads, and for the
// other units every formula unit of their entity.
void linkUnits(const ParsedOutline& outline, const std::vector<OpCall>& calls,
               std::vector<DeferredUnit>& units) {
  std::unordered_map<std::string, std::size_t> maker;
  for (std::size_t u = 0; u < units.size(); ++u) {
    if (!units[u].makes.empty()) maker.emplace(units[u].entity + "." + units[u].makes, u);
  }
  for (std::size_t u = 0; u < units.size(); ++u) {
    DeferredUnit& unit = units[u];
    auto need = [&](std::string_view entity, std::string_view field) {
      const auto found = maker.find(std::string(entity) + "." + std::string(field));
      if (found == maker.end() || found->second == u) return;
      if (std::find(unit.after.begin(), unit.after.end(), found->second) != unit.after.end()) {
        return;
      }
      unit.after.push_back(found->second);
    };
    for (std::size_t c = unit.first; c < unit.end; ++c) {
      for (const std::string& text : formulaTexts(calls[c])) {
        for (const std::string& written : namesWritten(text)) {
          formulasRead(outline, unit.entity, written, need);
        }
      }
    }
    if (!unit.makes.empty()) continue;
    for (const auto& [path, made] : maker) {
      if (units[made].entity == unit.entity) need(unit.entity, units[made].makes);
    }
  }
}

// The units in an order where each comes after those it needs, the earliest
// ready one first, so that calls already in such an order keep it. A cycle
// of formulas leaves its first unit to go in its place: the engine then
// refuses it as it does any formula that reads a field not there yet.
std::vector<std::size_t> unitOrder(const std::vector<DeferredUnit>& units) {
  std::vector<std::size_t> waiting(units.size(), 0);
  std::vector<std::vector<std::size_t>> dependents(units.size());
  for (std::size_t u = 0; u < units.size(); ++u) {
    waiting[u] = units[u].after.size();
    for (std::size_t before : units[u].after) dependents[before].push_back(u);
  }
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
  for (std::size_t u = 0; u < units.size(); ++u) {
    if (waiting[u] == 0) ready.push(u);
  }
  std::vector<bool> placed(units.size(), false);
  std::vector<std::size_t> order;
  while (order.size() < units.size()) {
    std::size_t next = 0;
    if (!ready.empty()) {
      next = ready.top();
      ready.pop();
    } else {
      while (placed[next]) ++next;
    }
    if (placed[next]) continue;
    placed[next] = true;
    order.push_back(next);
    for (std::size_t dependent : dependents[next]) {
      if (--waiting[dependent] == 0 && !placed[dependent]) ready.push(dependent);
    }
  }
  return order;
}

}  // namespace

std::vector<OpCall> orderDeferred(const ParsedOutline& outline, std::vector<OpCall> calls) {
  std::vector<DeferredUnit> units = unitsOf(calls);
  linkUnits(outline, calls, units);
  std::vector<OpCall> out;
  out.reserve(calls.size());
  for (std::size_t u : unitOrder(units)) {
    for (std::size_t c = units[u].first; c < units[u].end; ++c) out.push_back(std::move(calls[c]));
  }
  return out;
}

}  // namespace corvanta::detail
