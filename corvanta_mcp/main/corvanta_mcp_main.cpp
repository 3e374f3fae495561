// corvanta_mcp: the application's tools for the agent, as an MCP server over
// standard input and output (corvanta_mcp/program.h). Logs go to standard
// error; standard output carries the protocol only.

#include <iostream>
#include <string>
#include <vector>

#include "base/log.h"
#include "corvanta_mcp/program.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const base::LogSession logs(base::LogSession::optionsFromEnv("CORVANTA_MCP_LOG"));
  std::vector<std::string> args(argv + 1, argv + argc);
  return corvanta::runCompanion(args, std::cin, std::cout, std::cerr);
}
