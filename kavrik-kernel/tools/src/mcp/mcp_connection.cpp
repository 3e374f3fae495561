/*
 * Runs single MCP operations against one server, each on a session opened for it and closed before
 * returning. A tool call goes through run_call, which connects, calls, closes and only then turns
 * the result or failure into reply text; the public call functions differ in the outer deadline
 * they pass and in whether they keep the error flag. Listing follows the same connect, use, close
 * path but reports failure as an empty optional plus a debug log line. The result helpers first
 * check the shape of an answer, then pick the text to show.
 */
#include "kavrik_tools/mcp/mcp_connection.h"

#include <fmt/format.h>

#include <base/log.h>

#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

std::string call_error(std::string_view text) { return fmt::format("[mcp_call error: {}]", text); }

// The texts name the production limits whatever limit was passed.
std::string call_timed_out(std::string_view tool) {
  return call_error(fmt::format(
      "the {} call timed out (60s). The server may be stuck; use another tool or retry later.",
      tool));
}

constexpr std::string_view kStartupTimedOut =
    "[mcp_call error: server start-up or handshake timed out (120s). This MCP server may be stuck "
    "or very slow to start; complete this step with another tool.]";

// How an error names the server: its URL, or the command that starts it.
std::string server_label(const ServerConfig& entry) {
  if (entry.url) return *entry.url;
  return "`" + entry.command.value_or("") + "`";
}

// A limit as a short duration text: "10s", "250ms".
std::string duration_text(std::chrono::milliseconds limit) {
  // Only whole seconds use the short form: 1500 ms is shown as "1500ms", not rounded.
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

// Error replies carry their message as ordinary text; the true flag is what marks them as
// failures.
McpCallReply failed(std::string text) { return {std::move(text), true}; }

// One call on its own connection; `outer` bounds everything.
McpCallReply run_call(const ServerConfig& entry, std::string_view tool, const Json& arguments,
                      Clock::time_point outer, const McpLimits& limits) {
  auto session = McpSession::connect(entry, outer, limits);
  if (!session) {
    // Running out of time while connecting gets the start-up text; other connection failures keep
    // their own message.
    if (session.error().kind == McpFailure::Kind::Expired) {
      return failed(std::string(kStartupTimedOut));
    }
    return failed(call_error(session.error().text));
  }
  // The call limit starts only after the session is up, and can never reach past the outer
  // deadline.
  const Clock::time_point call_deadline = std::min(outer, Clock::now() + limits.call);
  auto result =
      (*session)->call_tool(tool, arguments.is_null() ? Json::object() : arguments, call_deadline);
  (*session)->close(std::min(outer, Clock::now() + limits.close));
  if (!result) {
    if (result.error().kind != McpFailure::Kind::Expired) {
      return failed(call_error(result.error().text));
    }
    // Tells which limit ended the call. With a 60 s call limit and 50 s left on the outer one,
    // call_deadline equals outer and the start-up text is used; with 90 s left, the call limit
    // comes first and the tool's time-out text is used.
    if (Clock::now() >= outer && call_deadline == outer) {
      return failed(std::string(kStartupTimedOut));
    }
    return failed(call_timed_out(tool));
  }
  // Must come before the text is read, so that a malformed answer is reported as such and not
  // shown as a tool's output.
  if (std::optional<std::string> fault = mcp_result_fault(*result)) {
    return failed(
        call_error(fmt::format("the server {} answered tools/call with a malformed result: {}",
                               server_label(entry), *fault)));
  }
  std::string text = mcp_result_text(*result);
  auto flagged = result->find("isError");
  // Only the JSON boolean true counts; a string "true" or a number does not mark an error.
  if (flagged != result->end() && *flagged == true) {
    return failed(call_error(fmt::format("tool reported an error: {}", text)));
  }
  return {std::move(text), false};
}

}  // namespace

// Returns a description of the first fault found, or nothing when the shape is acceptable. Missing
// or empty content is acceptable, and blocks after the first are not checked.
std::optional<std::string> mcp_result_fault(const Json& result) {
  if (!result.is_object()) return std::string("the result is not an object");
  auto content = result.find("content");
  if (content == result.end()) return std::nullopt;
  if (!content->is_array()) return std::string("content is not a list");
  if (content->empty()) return std::nullopt;
  const Json& first = (*content)[0];
  if (!first.is_object()) return std::string("content[0] is not an object");
  auto type = first.find("type");
  if (type == first.end() || !type->is_string()) {
    return std::string("content[0].type is not a string");
  }
  // Blocks of other types need no text member; mcp_result_text shows them as JSON.
  if (*type == "text") {
    auto text = first.find("text");
    if (text == first.end() || !text->is_string()) {
      return std::string("content[0].text is not a string");
    }
  }
  return std::nullopt;
}

std::string mcp_result_text(const Json& result) {
  // Works without a prior shape check: a result that is no object, or whose content is no list,
  // ends up as the text "[]".
  auto content = result.is_object() ? result.find("content") : result.end();
  Json blocks = content != result.end() && content->is_array() ? *content : Json::array();
  std::string text;
  const auto is_text_block = [](const Json& block) {
    if (!block.is_object()) return false;
    auto type = block.find("type");
    auto body = block.find("text");
    return type != block.end() && *type == "text" && body != block.end() && body->is_string();
  };
  if (!blocks.empty() && is_text_block(blocks[0])) {
    // When the first block is text, only that block is returned and later ones are dropped.
    text = blocks[0]["text"].get<std::string>();
  } else {
    // The replace handler substitutes invalid UTF-8; the default handler would throw on it.
    text = blocks.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return truncate_chars(text, kMcpResultChars);
}

std::optional<std::vector<ListedTool>> list_server_tools(const ServerConfig& entry,
                                                         std::chrono::milliseconds limit,
                                                         const McpLimits& limits) {
  const Clock::time_point deadline = Clock::now() + limit;
  auto log = base::logger("kavrik.mcp");
  auto session = McpSession::connect(entry, deadline, limits);
  // A failed connection is carried over into the tools result, so one branch below reports both
  // kinds of failure.
  tl::expected<std::vector<ListedTool>, McpFailure> tools =
      session ? (*session)->list_tools(deadline) : tl::unexpected(session.error());
  if (session) (*session)->close(std::min(deadline, Clock::now() + limits.close));
  if (tools) return std::move(*tools);
  if (tools.error().kind == McpFailure::Kind::Expired) {
    log->debug("mcp probe timed out after {}", duration_text(limit));
  } else {
    log->debug("mcp probe failed: {}", tools.error().text);
  }
  return std::nullopt;
}

std::optional<std::vector<ListedTool>> probe_mcp_server(const ServerConfig& entry,
                                                        const McpLimits& limits) {
  return list_server_tools(entry, limits.probe, limits);
}

std::string mcp_server_session(const ServerConfig& entry, std::string_view tool,
                               const Json& arguments, const McpLimits& limits) {
  // With no outer limit, the call deadline is now plus limits.call.
  return run_call(entry, tool, arguments, Clock::time_point::max(), limits).text;
}

McpCallReply mcp_call_reply(const ServerConfig& entry, std::string_view tool, const Json& arguments,
                            std::chrono::milliseconds limit, const McpLimits& limits) {
  // The clock starts before connecting, so a slow start-up leaves less time for the call itself.
  return run_call(entry, tool, arguments, Clock::now() + limit, limits);
}

std::string call_with_startup_timeout(const ServerConfig& entry, std::string_view tool,
                                      const Json& arguments, std::chrono::milliseconds limit,
                                      const McpLimits& limits) {
  return mcp_call_reply(entry, tool, arguments, limit, limits).text;
}

}  // namespace kavrik
