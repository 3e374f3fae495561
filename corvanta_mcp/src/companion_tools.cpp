#include "corvanta_mcp/companion_tools.h"

#include <exception>
#include <optional>

#include "base/sqlite.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/ops/op_id.h"
#include "corvanta_core/ops/op_result.h"

namespace corvanta {
namespace {

ToolAnswer refusal(const OpError& error) { return ToolAnswer{error.text(), true}; }

// The text of a result with its notes, one line each.
ToolAnswer answerOf(const OpResult& result) {
  ToolAnswer answer{result.text, !result.ok};
  for (const std::string& note : result.notes) answer.text += "\n" + note;
  return answer;
}

std::string toolNames(const std::vector<const ToolDef*>& tools) {
  std::string out;
  for (const ToolDef* def : tools) {
    if (!out.empty()) out += ", ";
    out += def->name;
  }
  return out;
}

// The turn the chat opened for the message the agent is working on; the
// engine keeps at most one turn open.
std::optional<std::string> openAgentTurn(CorvantaApp& app) {
  const std::vector<Turn> turns = app.turns();
  for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
    if (!it->endedAt && it->actorKind() == ActorKind::Agent) return it->id;
  }
  return std::nullopt;
}

}  // namespace

CompanionTools::CompanionTools(CorvantaApp& app, const std::vector<std::string>& groups)
    : _app(app), _offered(toolsFor(groups)) {}

const ToolDef* CompanionTools::find(std::string_view name) const {
  for (const ToolDef* def : _offered) {
    if (def->name == name) return def;
  }
  return nullptr;
}

ToolAnswer CompanionTools::call(std::string_view name, const base::Json& arguments) {
  if (find(name) == nullptr) {
    for (const ToolDef& def : tools()) {
      if (def.name != name) continue;
      return refusal(OpError("tool_off",
                             "\"" + def.name + "\" is in the group " +
                                 std::string(toolGroupName(def.group)) +
                                 ", which is not switched on for the agent",
                             "the person can switch it on in the agent setup"));
    }
    return refusal(OpError("unknown_tool", "no tool \"" + std::string(name) + "\"",
                           "tools: " + toolNames(_offered)));
  }
  if (!arguments.is_null() && !arguments.is_object()) {
    return refusal(OpError(OpErrorCode::BadArgument, "the arguments of " + std::string(name) +
                                                         " must be an object, not " +
                                                         base::jsonTypeName(arguments)));
  }
  try {
    return run(std::string(name), arguments.is_null() ? base::Json::object() : arguments);
  } catch (const base::SqliteError& error) {
    // The engine throws only when it cannot take the write lock or the
    // database fails beneath it; the operation has then written nothing.
    // Busy (an import in the app, another writer) is worth another try.
    if (error.isBusy()) {
      return refusal(OpError(OpErrorCode::Busy, std::string("the app is busy: ") + error.what()));
    }
    return refusal(OpError(OpErrorCode::Internal, error.what()));
  } catch (const std::exception& error) {
    return refusal(OpError(OpErrorCode::Internal, error.what()));
  }
}

ToolAnswer CompanionTools::run(const std::string& op, const base::Json& arguments) {
  const std::optional<std::string> turn = openAgentTurn(_app);
  if (onlyReads(opName(op).id())) {
    // From the committed data, however long another writer holds the lock.
    return answerOf(_app.reading([&] {
      _app.refresh();
      if (!isDataOperation(op)) return _app.applyOne(op, arguments, "agent", turn);
      return Data(_app, LocalTimeZone::system(), "agent").dispatchData(op, arguments, turn);
    }));
  }
  if (!isDataOperation(op)) return answerOf(_app.applyOne(op, arguments, "agent", turn));
  // The data operations run inside a write transaction of their own, as a
  // batch runs them, starting from the newest stored model, and act as the
  // agent as the model operations do.
  return answerOf(_app.locked([&] {
    _app.refresh();
    return Data(_app, LocalTimeZone::system(), "agent").dispatchData(op, arguments, turn);
  }));
}

}  // namespace corvanta
