#pragma once
// AgentTurns: the chat's side of the engine: each message to the agent is a
// turn, so that what the agent changed can be listed and undone together.
//
// Implemented by CorvantaApp. Threading: use from the GUI thread.

#include <optional>
#include <string>

namespace corvanta {

class AgentTurns {
 public:
  virtual ~AgentTurns() = default;

  // Ends every open turn ("abandoned") and opens a turn of the agent;
  // answers its id ("t<n>").
  virtual std::string beginTurn(const std::optional<std::string>& modelName,
                                const std::string& prompt,
                                const std::optional<std::string>& session) = 0;
  // Ends the turn with the stop reason when it is still open.
  virtual void endTurn(const std::string& turnId, const std::string& stop = "end_turn") = 0;
  // Ends every open turn ("abandoned").
  virtual void closeOpenTurns() = 0;
};

}  // namespace corvanta
