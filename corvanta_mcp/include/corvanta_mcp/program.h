#pragma once
// The companion MCP server as a program:
//
//   corvanta_mcp --app <folder> [--groups <groups>]
//
// opens the engine of the application folder (never its automation process,
// which the window runs) and serves the tools of the chosen groups (default
// "core,logic,views,data,process") over newline-delimited JSON-RPC on the
// given streams until the input ends. Status 0 then; status 1, with one
// line on `err`, when the folder cannot be opened; status 2 for a command
// line that cannot be read.
//
// Threading: runs on the calling thread until the input ends.

#include <iosfwd>
#include <string>
#include <vector>

namespace corvanta {

// `args` are the arguments after the program's name.
int runCompanion(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace corvanta
