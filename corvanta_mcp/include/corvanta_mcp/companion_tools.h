#pragma once
// CompanionTools: the host tools that the companion MCP server offers the
// agent, over one open engine. The tools are those of the chosen groups of
// the application's catalogue (corvanta_core/tools/tools.h); calling one runs
// the operation of the same name as the actor "agent", inside the agent's
// open turn when the chat has one, and answers the operation's text.
//
// An operation that would empty stored values is not run: the engine records
// a consent question for the person (CorvantaApp::ask, which the consent
// banner shows) and the answer says so, as an error. A call of a tool that is
// unknown or not offered, or with arguments that are not an object, is an
// error too and writes nothing.
//
// Threading: use from one thread, the one that uses the engine.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "corvanta_core/tools/tools.h"

namespace corvanta {

class CorvantaApp;

// The answer to one tool call: the text the agent reads, and whether it
// reports a failure ("error <code>: <message>[. next: <hint>]").
struct ToolAnswer {
  std::string text;
  bool isError = false;

  bool operator==(const ToolAnswer&) const = default;
};

class CompanionTools {
 public:
  // `app` must outlive this object. `groups` are group names as the
  // settings keep them; names that are no group offer nothing.
  CompanionTools(CorvantaApp& app, const std::vector<std::string>& groups);

  // The offered tools, in catalogue order.
  const std::vector<const ToolDef*>& offered() const { return _offered; }

  // Runs the tool. `arguments` should be an object; a null stands for no
  // arguments. Failures of the operation, and of the database beneath it,
  // come back as error answers; nothing throws.
  ToolAnswer call(std::string_view name, const base::Json& arguments);

 private:
  const ToolDef* find(std::string_view name) const;
  ToolAnswer run(const std::string& op, const base::Json& arguments);

  CorvantaApp& _app;
  std::vector<const ToolDef*> _offered;
};

}  // namespace corvanta
