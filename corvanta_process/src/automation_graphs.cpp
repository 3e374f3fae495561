/*
 * Turns the automations of an app model into workflow definitions: JSON objects with inputs,
 * nodes, edges and metadata. An automation's steps are laid out in a row between a "start" and a
 * "done" node, and GraphWiring holds the open ends, the outcomes that have no next node yet. A new
 * node is first connected from those ends and then becomes the open end itself, so the order of
 * these calls shapes the graph. A scheduled automation that is not paused and whose schedule can
 * be read also gets a small second definition, which starts the first one by its name when the
 * schedule fires.
 */
#include "corvanta_process/automation_graphs.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvanta_core/outline/line_writers.h"
#include "corvanta_core/schedule.h"

namespace corvanta {
namespace {

using Json = base::Json;

// An empty map with room for `size` keys: growing an insertion-ordered map
// copies its keys, and definitions are built for every automation at once.
Json graphObject(std::size_t size) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(size);
  return object;
}

Json graphInput(const char* name, const char* type, bool required) {
  Json input = graphObject(3);
  input["name"] = name;
  input["type"] = type;
  input["required"] = required;
  return input;
}

Json graphMetadata(const Entity& entity, const Automation& automation) {
  Json metadata = graphObject(3);
  metadata["source"] = "corvanta";
  metadata["entity"] = entity.name;
  metadata["automation"] = automation.name;
  return metadata;
}

// Each entry keeps the formula tree under "value"; CorvExecutor::values() later finds the field by
// the id in "field" and evaluates that tree.
Json graphValues(const std::vector<StepValue>& values) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(values.size());
  for (const StepValue& value : values) {
    Json entry = graphObject(3);
    entry["field"] = value.field;
    entry["value"] = value.value;
    entry["text"] = value.text;
    list.push_back(std::move(entry));
  }
  return list;
}

// The array is built explicitly so that a message of one part or of none is still an array;
// CorvExecutor::message() reads anything else as an empty message.
Json graphMessage(const std::vector<Json>& message) {
  return Json(Json::array_t(message.begin(), message.end()));
}

// Builds the node map and edge list of one automation's workflow, keeping
// the ends that the next node connects from.
class GraphWiring {
 public:
  using End = std::pair<std::string, std::string>;

  GraphWiring(const Entity& entity, const Automation& automation)
      : _actor(automationActor(entity, automation)), _entityId(entity.id) {}

  // Appends without searching for the id, so a caller must use each id once per graph. A null
  // label or a null config leaves its key out of the node altogether.
  void addNode(const std::string& id, const char* type, const std::string* label, Json config) {
    Json node = graphObject(3);
    node["type"] = type;
    if (label != nullptr) node["label"] = *label;
    if (!config.is_null()) node["config"] = std::move(config);
    _nodes.get_ref<Json::object_t&>().emplace_back(id, std::move(node));
  }

  void edge(const std::string& from, const std::string& to, const std::string& handle) {
    Json entry = graphObject(3);
    entry["from"] = from;
    entry["to"] = to;
    entry["handle"] = handle;
    _edges.push_back(std::move(entry));
  }

  // Draws one edge from each open end to the node but leaves the ends open; the caller must then
  // replace them, or the next node would be connected from them as well.
  void connectTo(const std::string& node) {
    for (const End& end : _open) edge(end.first, node, end.second);
  }

  // The config keys that CorvExecutor::execute() reads before any step. The entity is given by id,
  // which automationEntity() looks up, and the record is a placeholder that is resolved from the
  // run's inputs.
  Json common() const {
    Json config = graphObject(8);
    config["entity"] = _entityId;
    config["record"] = "${inputs.record}";
    config["automation"] = _actor;
    return config;
  }

  std::vector<End>& open() { return _open; }
  // Moves the nodes out, as takeEdges() does the edges, so take them only when the graph is
  // complete.
  Json takeNodes() { return std::move(_nodes); }
  Json takeEdges() { return std::move(_edges); }

 private:
  std::string _actor;
  std::string _entityId;
  Json _nodes = graphObject(16);
  Json _edges = Json::array();
  std::vector<End> _open;
};

// Adds the nodes of one step after its condition check; sN is its node id.
void addStepNodes(GraphWiring& graph, const AutomationStep& step, const std::string& sN,
                  const std::string& label) {
  const StepAction action = step.action;
  // Adds a step that is one node. The node has to be connected before it becomes the open end; the
  // other way round it would get an edge to itself and none from the step before.
  const auto single = [&](const char* type, const std::string& nodeLabel, Json config) {
    graph.addNode(sN, type, &nodeLabel, std::move(config));
    graph.connectTo(sN);
    graph.open() = {{sN, "default"}};
  };
  if (action == StepAction::Update || action == StepAction::Create) {
    Json config = graph.common();
    if (action == StepAction::Create) config["target"] = step.target.value_or("");
    config["values"] = graphValues(step.values);
    single(action == StepAction::Update ? "RECORD_UPDATE" : "RECORD_CREATE", label,
           std::move(config));
    return;
  }
  if (action == StepAction::Notify) {
    Json config = graph.common();
    config["message"] = graphMessage(step.message);
    // Without a formula the key is left out rather than set to null, because address() takes a
    // missing "to" to mean that no address is asked for.
    if (formulaSet(step.to)) config["to"] = step.to;
    single("NOTIFY", label, std::move(config));
    return;
  }
  if (action == StepAction::Wait) {
    // A wait without a time formula is a plain delay in milliseconds: 15 minutes give 15 * 60000 =
    // 900000, and a step without minutes gives 0.
    if (!formulaSet(step.until)) {
      Json config = Json::object();
      config["durationMs"] = step.minutes.value_or(0) * 60000;
      single("DELAY", label, std::move(config));
      return;
    }
    Json config = graph.common();
    config["until"] = step.until;
    config["text"] = step.untilText.value_or("");
    single("RECORD_WAIT", label + " until " + step.untilText.value_or(""), std::move(config));
    return;
  }
  // An action that is none of those handled here adds no node and leaves the open ends as they
  // are, so the next step is connected straight past it.
  if (action != StepAction::Ask) return;
  // A question takes three nodes in a row. For step 2 these are "s2_text", which puts the
  // question, "s2", which waits for the answer, and "s2_answer", which branches on it. The waiting
  // node has the plain step id, and both expressions below depend on these names.
  const std::string textId = sN + "_text";
  const std::string answerId = sN + "_answer";
  Json ask = graph.common();
  ask["message"] = graphMessage(step.message);
  if (step.choose) ask["choose"] = *step.choose;
  if (!step.expects.empty()) ask["expects"] = step.expects;
  if (formulaSet(step.to)) ask["to"] = step.to;
  const std::string askLabel = label + " (the question)";
  graph.addNode(textId, "RECORD_TEXT", &askLabel, std::move(ask));
  Json wait = Json::object();
  wait["eventType"] = "corvanta.answer";
  // The key comes from the output of the question node, so the wait can only be matched to its
  // answer once that node has run.
  wait["correlationKey"] = "${steps." + sN + "_text.message}";
  const std::string waitLabel = label + " (the answer)";
  graph.addNode(sN, "WAIT_FOR_EVENT", &waitLabel, std::move(wait));
  Json caseEntry = Json::object();
  caseEntry["match"] = "true";
  caseEntry["handle"] = "approved";
  Json choice = Json::object();
  choice["expression"] = "${steps." + sN + ".event.approved}";
  choice["cases"] = Json::array({std::move(caseEntry)});
  // Whatever does not match "true" takes this way, so an answer without a clear approval counts as
  // refused.
  choice["default"] = "refused";
  const std::string answerLabel = label + ": approved?";
  graph.addNode(answerId, "SWITCH", &answerLabel, std::move(choice));
  graph.connectTo(textId);
  graph.edge(textId, sN, "default");
  graph.edge(sN, answerId, "default");
  // A refusal skips all later steps. The edge names "done" before that node exists;
  // automationGraph() adds it after the last step.
  graph.edge(answerId, "done", "refused");
  graph.open() = {{answerId, "approved"}};
}

Json assembleDefinition(const std::string& name, std::string description, Json inputs, Json nodes,
                        Json edges, Json metadata) {
  Json definition = graphObject(7);
  definition["schemaVersion"] = "1.0";
  definition["name"] = name;
  definition["description"] = std::move(description);
  definition["inputs"] = std::move(inputs);
  definition["nodes"] = std::move(nodes);
  definition["edges"] = std::move(edges);
  definition["metadata"] = std::move(metadata);
  return definition;
}

}  // namespace

// Made from the id and not the name, so renaming an automation keeps its workflow. The tick
// definition stores this same string to say which workflow to start.
std::string workflowName(const Automation& automation) { return "cv_" + automation.id; }

std::string tickWorkflowName(const Automation& automation) {
  return "cv_" + automation.id + "_tick";
}

std::string automationActor(const Entity& entity, const Automation& automation) {
  return "automation:" + entity.name + "." + automation.name;
}

// Example: with two steps, the second under a condition, "start" leads to "s1" and that to
// "s2_when". Its "true" leads to "s2", while its "false" and the end of "s2" both lead to "done".
// Only the conditions of steps become nodes here; the automation's own condition does not.
Json automationGraph(const Entity& entity, const Automation& automation) {
  GraphWiring graph(entity, automation);
  const std::string head = automationLine(automation);
  graph.addNode("start", "NOOP", &head, Json());
  graph.open() = {{"start", "default"}};
  std::size_t n = 0;
  for (const AutomationStep& step : automation.steps) {
    ++n;
    const std::string sN = "s" + std::to_string(n);
    // Holds the "false" end of the condition back while the step is added, since addStepNodes()
    // replaces the open ends and would otherwise connect the skipped way into the step.
    std::vector<GraphWiring::End> extra;
    if (formulaSet(step.when)) {
      const std::string checkId = sN + "_when";
      const std::string whenText = step.whenText.value_or("");
      Json config = graph.common();
      config["when"] = step.when;
      config["text"] = whenText;
      const std::string checkLabel = "when " + whenText;
      graph.addNode(checkId, "RECORD_CHECK", &checkLabel, std::move(config));
      graph.connectTo(checkId);
      graph.open() = {{checkId, "true"}};
      extra.emplace_back(checkId, "false");
    }
    addStepNodes(graph, step, sN, "step " + std::to_string(n) + ": " + step.action.str());
    // From here the skipped way is open beside the step's own end, so whatever comes next is
    // reached from both.
    for (auto& end : extra) graph.open().push_back(std::move(end));
  }
  // Takes up every end still open. Without any steps it directly follows "start".
  graph.addNode("done", "NOOP", nullptr, Json());
  graph.connectTo("done");
  // Only the record is required: a run that a schedule started has no record event whose "event"
  // or "seq" it could give.
  Json inputs =
      Json::array({graphInput("record", "integer", true), graphInput("entity", "string", false),
                   graphInput("event", "string", false), graphInput("seq", "integer", false)});
  return assembleDefinition(workflowName(automation), entity.name + "." + head, std::move(inputs),
                            graph.takeNodes(), graph.takeEdges(),
                            graphMetadata(entity, automation));
}

// Gives null for an automation that does not run on a schedule. The cron text is used as it comes,
// so the caller has to derive it from the automation's schedule first.
Json scheduleGraph(const Entity& entity, const Automation& automation, const std::string& cron) {
  if (automation.on != AutomationEvent::Schedule) return Json();
  Json nodes = Json::object();
  Json trigger = Json::object();
  trigger["cron"] = cron;
  trigger["missed"] = "once";
  nodes["tick"] = Json::object({{"type", "SCHEDULE_TRIGGER"}, {"config", std::move(trigger)}});
  Json tick = Json::object();
  tick["entity"] = entity.id;
  tick["automation"] = automationActor(entity, automation);
  tick["workflow"] = workflowName(automation);
  // The automation's own condition belongs on the tick node, because that node picks the records
  // that a run is started for.
  if (formulaSet(automation.when)) tick["when"] = automation.when;
  if (automation.whenText) tick["text"] = *automation.whenText;
  tick["scheduledFor"] = "${inputs.trigger.scheduledFor}";
  nodes["start"] = Json::object({{"type", "AUTOMATION_TICK"}, {"config", std::move(tick)}});
  Json edge = Json::object();
  edge["from"] = "tick";
  edge["to"] = "start";
  edge["handle"] = "default";
  return assembleDefinition(tickWorkflowName(automation),
                            entity.name + "." + automationLine(automation) + " (the schedule)",
                            Json::array({graphInput("trigger", "object", false)}), std::move(nodes),
                            Json::array({std::move(edge)}), graphMetadata(entity, automation));
}

Json automationGraphs(const AppModel& model) {
  std::size_t automations = 0;
  for (const Entity& entity : model.entities) automations += entity.automations.size();
  // Room for the most there can be, a workflow and a tick for each automation.
  Json graphs = graphObject(automations * 2);
  Json::object_t& entries = graphs.get_ref<Json::object_t&>();
  // Names are unique while automation ids are; a model that repeats an id
  // keeps one entry per name, the later definition in the earlier place.
  std::unordered_map<std::string, std::size_t> placed;
  const auto put = [&](std::string name, Json definition) {
    // The index is the place the entry will get if it is new, so it must be read before the
    // append. The map copies the name, which leaves it free to be moved into the entry below.
    auto [found, added] = placed.emplace(name, entries.size());
    if (added) {
      entries.emplace_back(std::move(name), std::move(definition));
    } else {
      (entries.begin() + static_cast<std::ptrdiff_t>(found->second))->second =
          std::move(definition);
    }
  };
  for (const Entity& entity : model.entities) {
    for (const Automation& automation : entity.automations) {
      put(workflowName(automation), automationGraph(entity, automation));
      // A paused automation keeps its main definition and loses only the tick, as does one whose
      // schedule parseEvery() cannot read.
      if (automation.on != AutomationEvent::Schedule || automation.paused) continue;
      const std::optional<Schedule> schedule = parseEvery(automation.every.value_or(""));
      if (!schedule) continue;
      put(tickWorkflowName(automation), scheduleGraph(entity, automation, schedule->cron));
    }
  }
  return graphs;
}

// Both null and an empty object mean that no formula was given; any other value counts as one.
bool formulaSet(const FormulaAst& ast) {
  if (ast.is_null()) return false;
  return !(ast.is_object() && ast.empty());
}

}  // namespace corvanta
