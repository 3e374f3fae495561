/*
 * Carries JSON messages over a pair of streams, one to a line. Each line is parsed and given to
 * the server, and its answer, if there is one, is written before the next line is read. Blank
 * lines are passed over, while oversized and unparsable ones get an error answer and serving goes
 * on.
 */
#include "corvanta_mcp/stdio_transport.h"

#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "base/json.h"
#include "corvanta_mcp/mcp_server.h"

namespace corvanta {
namespace {

enum class LineRead { line, tooLong, end };

// Reads up to the next line feed into `line` (without it, and without a
// carriage return before it). A line over `limit` bytes is read to its end
// and dropped.
LineRead readLine(std::streambuf& in, std::string& line, std::size_t limit) {
  line.clear();
  bool tooLong = false;
  for (;;) {
    const int c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (tooLong) return LineRead::tooLong;
      // A last line without a line feed still counts; the next call finds nothing more and reports
      // the end.
      return line.empty() ? LineRead::end : LineRead::line;
    }
    if (c == '\n') break;
    if (tooLong) continue;
    line.push_back(static_cast<char>(c));
    // One byte over the limit is kept for now, as it may be the carriage return dropped below.
    // With a limit of 48, the 49th byte is still stored and the 50th marks the line as too long.
    if (line.size() > limit + 1) {
      tooLong = true;
      line.clear();
    }
  }
  if (tooLong) return LineRead::tooLong;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > limit) return LineRead::tooLong;
  return LineRead::line;
}

void send(std::ostream& out, const base::Json& message) {
  out << base::dumpCompact(message) << '\n';
  // The client may be waiting for this answer before it sends more, so it must not stay in the
  // buffer.
  out.flush();
}

std::optional<base::Json> answerLine(McpServer& server, const std::string& line) {
  try {
    return server.answer(base::parseJson(line));
  } catch (const base::JsonError& error) {
    return McpServer::unreadable(kParseError, std::string("Parse error: ") + error.what());
  }
}

}  // namespace

void serveStdio(McpServer& server, std::istream& in, std::ostream& out,
                const StdioOptions& options) {
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return;
  std::string line;
  for (;;) {
    const LineRead read = readLine(*buffer, line, options.maxMessageBytes);
    if (read == LineRead::end) return;
    if (read == LineRead::tooLong) {
      send(out, McpServer::unreadable(
                    kInvalidRequest,
                    "a message is over " + std::to_string(options.maxMessageBytes) + " bytes"));
      continue;
    }
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (std::optional<base::Json> answer = answerLine(server, line)) send(out, *answer);
  }
}

}  // namespace corvanta
