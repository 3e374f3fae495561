/*
 * Recompiles the formulas, transition guards and rules stored in a model, to bring their texts and
 * result types up to date or to find those that no longer compile. refreshFormulas() changes the
 * model and stops at the first failure, while the broken... functions leave it alone and collect
 * all failures. Both rest on the compiler throwing a FormulaError; exceptions of other types pass
 * through to the caller.
 */
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {

// Works in place, so when it throws, whatever was refreshed before the failing item keeps its new
// values. A caller that needs all or nothing must work on a copy.
void refreshFormulas(AppModel& model) {
  for (Entity& entity : model.entities) {
    for (Field& field : entity.fields) {
      if (field.type != FieldType::Formula) continue;
      try {
        CompiledFormula compiled = compileFormula(model, entity, field);
        field.result = compiled.type;
        field.formulaText = renderFormula(model, entity, field.formula);
      } catch (const FormulaError& e) {
        // formulaText is assigned last, so the message still quotes the text from before the
        // refresh, or "?" if there was none.
        throw FormulaError(entity.name + "." + field.name + " = " +
                           field.formulaText.value_or("?") + " would no longer work: " + e.what());
      }
    }
    if (entity.states) {
      for (Transition& transition : entity.states->transitions) {
        // A null condition means the transition has no guard, so there is nothing to compile or
        // render.
        if (transition.when.is_null()) continue;
        try {
          // Called only for its error; the compiled condition is not kept.
          compileCondition(model, entity, transition.when);
          transition.whenText = renderFormula(model, entity, transition.when);
        } catch (const FormulaError& e) {
          throw FormulaError(entity.name + "." + transition.name + " when " +
                             transition.whenText.value_or("?") +
                             " would no longer work: " + e.what());
        }
      }
    }
    for (Rule& rule : entity.rules) {
      try {
        compileCondition(model, entity, rule.check);
        rule.checkText = renderFormula(model, entity, rule.check);
      } catch (const FormulaError& e) {
        throw FormulaError("rule " + entity.name + "." + rule.name + " (" + rule.checkText +
                           ") would no longer work: " + e.what());
      }
    }
  }
}

bool formulaCompiles(const AppModel& model, const Entity& entity, const Field& field) {
  try {
    compileFormula(model, entity, field);
    return true;
  } catch (const FormulaError&) {
    return false;
  }
}

bool conditionCompiles(const AppModel& model, const Entity& entity, const base::Json& tree) {
  try {
    compileCondition(model, entity, tree);
    return true;
  } catch (const FormulaError&) {
    return false;
  }
}

// The pairs point into the model and become invalid once its entities or fields are moved or
// removed.
std::vector<std::pair<const Entity*, const Field*>> brokenFormulas(const AppModel& model) {
  std::vector<std::pair<const Entity*, const Field*>> broken;
  for (const Entity& entity : model.entities) {
    for (const Field& field : entity.fields) {
      if (field.type == FieldType::Formula && !formulaCompiles(model, entity, field))
        broken.emplace_back(&entity, &field);
    }
  }
  return broken;
}

std::vector<std::pair<const Entity*, const Transition*>> brokenGuards(const AppModel& model) {
  std::vector<std::pair<const Entity*, const Transition*>> broken;
  for (const Entity& entity : model.entities) {
    if (!entity.states) continue;
    for (const Transition& transition : entity.states->transitions) {
      if (!transition.when.is_null() && !conditionCompiles(model, entity, transition.when))
        broken.emplace_back(&entity, &transition);
    }
  }
  return broken;
}

// Unlike a guard, a rule has no null case: its check is always handed to the compiler.
std::vector<std::pair<const Entity*, const Rule*>> brokenRules(const AppModel& model) {
  std::vector<std::pair<const Entity*, const Rule*>> broken;
  for (const Entity& entity : model.entities) {
    for (const Rule& rule : entity.rules) {
      if (!conditionCompiles(model, entity, rule.check)) broken.emplace_back(&entity, &rule);
    }
  }
  return broken;
}

// Gives one select column per formula field, in field order. The parentheses keep the compiled SQL
// whole in front of AS. A formula that fails to compile throws out of here, so one broken field
// prevents the whole list.
std::vector<std::string> formulaSelects(const AppModel& model, const Entity& entity) {
  std::vector<std::string> columns;
  for (const Field& field : entity.fields) {
    if (field.type != FieldType::Formula) continue;
    columns.push_back("(" + compileFormula(model, entity, field).sql + ") AS " + q(field.name));
  }
  return columns;
}

}  // namespace corvanta
