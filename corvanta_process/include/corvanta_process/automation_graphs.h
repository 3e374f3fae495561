#pragma once
// Automations as workflow definitions. Every automation of the model becomes
// one workflow that carries its steps out for one record ("cv_<id>"); an
// unpaused schedule automation whose schedule reads also gets a small tick
// workflow ("cv_<id>_tick") that fires on the schedule and starts the main
// one for every record that qualifies.
//
// The builders are pure functions of the model: they neither check nor
// change it (the runtime validates a definition when it is registered).
// Their output is deterministic: the same model gives the same compact JSON
// text byte for byte, since the automation process compares those texts to
// decide what to register again.
//
// Threading: pure functions, safe from any thread.

#include <string>

#include "base/json.h"
#include "corvanta_core/model.h"

namespace corvanta {

// "cv_" + the automation's id.
std::string workflowName(const Automation& automation);
// "cv_" + the automation's id + "_tick".
std::string tickWorkflowName(const Automation& automation);
// "automation:<entity>.<automation>": written into every change it makes.
std::string automationActor(const Entity& entity, const Automation& automation);

// Workflow name -> definition for every automation in model order, paused
// ones included; a tick workflow follows its main one.
base::Json automationGraphs(const AppModel& model);

// The definition of the automation's own workflow.
base::Json automationGraph(const Entity& entity, const Automation& automation);

// Whether a formula is set: an unset one is stored as null or as an empty
// map.
bool formulaSet(const FormulaAst& ast);

// The tick workflow firing on the cron expression; null when the
// automation does not run on a schedule.
base::Json scheduleGraph(const Entity& entity, const Automation& automation,
                         const std::string& cron);

}  // namespace corvanta
