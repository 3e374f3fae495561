// The chain a run belongs to, as its inputs carry it, and the limits of
// a chain.

#include <algorithm>
#include <string>

#include "corvanta_process/executors.h"

namespace corvanta {
namespace {

using base::Json;

// The input of that name; null without.
Json inputOf(const Json& inputs, const char* name) {
  if (!inputs.is_object()) return Json();
  const auto found = inputs.find(name);
  return found == inputs.end() ? Json() : *found;
}

}  // namespace

std::string chainStopReason(ChainStop stop) {
  if (stop == ChainStop::runs) {
    return "the change that set it off has set off " + std::to_string(kMaxChainRuns) +
           " runs of automations that set each other off, the most one change may set off";
  }
  return "this change comes from " + std::to_string(kMaxAutomationChain) +
         " automations in a row that set each other off, the most one change may set off";
}

std::string chainRefusal() { return "Not run: " + chainStopReason(ChainStop::depth); }

std::string chainBudgetRefusal() { return "Not run: " + chainStopReason(ChainStop::runs); }

std::string chainStopRefusal(ChainStop stop) {
  return stop == ChainStop::runs ? chainBudgetRefusal() : chainRefusal();
}

std::string eventChain(const std::string& chain, std::int64_t seq) {
  return chain.empty() ? "evt-" + std::to_string(seq) : chain;
}

ChainPlace placeOfEvent(const RecordEvent& event, std::int64_t run) {
  return {event.depth, eventChain(event.chain, event.seq), run};
}

Json runInputs(const RecordEvent& event, const ChainPlace& place) {
  Json inputs = Json::object();
  inputs["record"] = event.record;
  inputs["entity"] = event.entity;
  inputs["event"] = event.event;
  inputs["seq"] = event.seq;
  // A run for a person's change leaves the inputs as they always were: its
  // chain is its event's, and a run within the budget carries no number.
  if (place.depth > 0) inputs["depth"] = place.depth;
  if (place.chain != eventChain({}, event.seq)) inputs["chain"] = place.chain;
  if (place.run > kMaxChainRuns) inputs["chainRun"] = place.run;
  return inputs;
}

ChainPlace placeOfRun(const Json& inputs, const std::string& instanceId) {
  ChainPlace place;
  const Json depth = inputOf(inputs, "depth");
  if (depth.is_number_integer()) place.depth = std::max<std::int64_t>(0, depth.get<std::int64_t>());
  const Json run = inputOf(inputs, "chainRun");
  if (run.is_number_integer()) place.run = run.get<std::int64_t>();
  const Json chain = inputOf(inputs, "chain");
  const std::string given = chain.is_string() ? chain.get<std::string>() : std::string();
  const Json seq = inputOf(inputs, "seq");
  if (seq.is_number_integer()) {
    place.chain = eventChain(given, seq.get<std::int64_t>());
  } else {
    place.chain = given.empty() ? "run-" + instanceId : given;
  }
  return place;
}

std::optional<ChainStop> chainStop(const ChainPlace& place) {
  if (place.depth >= kMaxAutomationChain) return ChainStop::depth;
  if (place.run > kMaxChainRuns) return ChainStop::runs;
  return std::nullopt;
}

}  // namespace corvanta
