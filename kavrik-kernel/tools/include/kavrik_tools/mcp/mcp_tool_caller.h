#pragma once
// The MCP client as the tools see it: mcp_call_tool over an agent's setup,
// behind the tools' McpToolCaller interface.
//
// Threading: immutable after construction; safe to call from several
// threads at once.

#include <memory>

#include "kavrik_tools/mcp/mcp_call.h"
#include "kavrik_tools/tool_base/tool_context.h"

namespace kavrik {

class SetupMcpToolCaller final : public McpToolCaller {
 public:
  explicit SetupMcpToolCaller(std::shared_ptr<const McpSetup> setup) : setup_(std::move(setup)) {}

  std::string mcp_call_tool(std::string_view server, std::string_view tool, const base::Json& args,
                            const std::filesystem::path& workdir) override {
    return kavrik::mcp_call_tool(*setup_, server, tool, args, workdir);
  }
  ToolResult mcp_call_result(std::string_view server, std::string_view tool, const base::Json& args,
                             const std::filesystem::path& workdir) override {
    return kavrik::mcp_call_result(*setup_, server, tool, args, workdir);
  }

 private:
  std::shared_ptr<const McpSetup> setup_;
};

}  // namespace kavrik
