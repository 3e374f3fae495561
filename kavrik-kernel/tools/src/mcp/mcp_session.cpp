/*
 * Runs one client session with an MCP server: opening it, agreeing on a protocol version, listing
 * tools and calling them. A session returned by connect has finished its handshake. Calls to the
 * server go through request, which sends one message and then pumps the transport until dispatch
 * has stored the reply with the awaited id. Dispatch runs inside the transport's sink and also
 * answers requests the server makes meanwhile. The awaited id, the stored reply and its deadline
 * are single members, so only one request can be in progress at a time.
 */
#include "kavrik_tools/mcp/mcp_session.h"

#include <algorithm>

#include <fmt/format.h>

#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/mcp/tool_schema.h"
#include "mcp/mcp_transport.h"

namespace kavrik {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kListedDescriptionChars = 200;
// A server whose cursor never ends is cut off here.
constexpr int kMaxToolPages = 1000;

// Leaves rpc empty, which is how handshake tells these failures from an error object sent by the
// server.
McpFailure failure(std::string text) {
  return McpFailure{McpFailure::Kind::Error, std::move(text), std::nullopt};
}

std::string joined_versions() {
  std::string out;
  for (const std::string& version : McpClientHandler::known_versions()) {
    if (!out.empty()) out += ", ";
    out += version;
  }
  return out;
}

bool known_version(const std::string& version) {
  const auto& known = McpClientHandler::known_versions();
  return std::find(known.begin(), known.end(), version) != known.end();
}

// Missing or wrongly typed members leave the defaults of McpRpcError in place. Code -32601,
// message "nope" and data {"a":1} give the text "Mcp error: -32601: nope({"a":1})". The parsed
// error travels along so that handshake can word it differently.
McpFailure rpc_failure(const Json& error) {
  McpRpcError rpc;
  const Json* code = error.is_object() && error.contains("code") ? &error["code"] : nullptr;
  if (code != nullptr && code->is_number_integer()) rpc.code = code->get<int>();
  if (error.is_object() && error.contains("message") && error["message"].is_string()) {
    rpc.message = error["message"].get<std::string>();
  }
  std::string text = fmt::format("Mcp error: {}: {}", rpc.code, rpc.message);
  if (error.is_object() && error.contains("data") && !error["data"].is_null()) {
    text += fmt::format("({})", error["data"].dump());
  }
  return McpFailure{McpFailure::Kind::Error, std::move(text), std::move(rpc)};
}

// A non-object, a missing key and a non-string value all give nullopt, so callers need one
// fallback for the three cases.
std::optional<std::string> session_text_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Empty text counts as blank too, since all_of holds for an empty range.
bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

ListedTool listed_tool(const Json& tool) {
  ListedTool out;
  out.name = session_text_member(tool, "name").value_or("");
  std::optional<std::string> title;
  // The choice goes by presence, not by usable content: a title that is blank or not a string
  // still keeps the annotations from being consulted, and the tool is then listed without a title.
  if (tool.contains("title")) {
    title = session_text_member(tool, "title");
  } else if (tool.contains("annotations")) {
    title = session_text_member(tool["annotations"], "title");
  }
  if (title && !blank(*title)) out.title = std::move(title);
  out.desc = truncate_chars(session_text_member(tool, "description").value_or(""),
                            kListedDescriptionChars);
  out.schema = simplify_tool_schema(tool.contains("inputSchema") ? tool["inputSchema"] : Json());
  return out;
}

}  // namespace

McpSession::McpSession(std::unique_ptr<detail::McpTransport> transport, const McpLimits& limits)
    : transport_(std::move(transport)), limits_(limits) {}

// After an explicit close the pointer is null, so the transport is not closed a second time here.
McpSession::~McpSession() {
  if (transport_) transport_->close(Clock::now() + limits_.close);
}

tl::expected<std::unique_ptr<McpSession>, McpFailure> McpSession::connect(const ServerConfig& entry,
                                                                          Deadline deadline,
                                                                          const McpLimits& limits) {
  // This starting value is the error reported when neither branch below runs, which includes a
  // command that is present but empty. When an entry has both, the url wins.
  tl::expected<std::unique_ptr<detail::McpTransport>, std::string> transport =
      tl::unexpected(std::string("server has neither command nor url"));
  if (entry.url) {
    transport = detail::open_http_transport(entry, limits.max_message_bytes);
  } else if (entry.command && !entry.command->empty()) {
    transport = detail::open_stdio_transport(entry, limits.max_message_bytes);
  }
  if (!transport) return tl::unexpected(failure(std::move(transport.error())));
  std::unique_ptr<McpSession> session(new McpSession(std::move(*transport), limits));
  // The session already owns the transport, so a failed handshake closes it through the destructor
  // on return.
  if (auto opened = session->handshake(deadline); !opened) return tl::unexpected(opened.error());
  return session;
}

// Only the modern style carries the envelope; otherwise params pass through unchanged. Other keys
// in an existing _meta object survive, while the three set here are overwritten.
Json McpSession::with_envelope(Json params) const {
  if (!modern_) return params;
  if (!params.is_object()) params = Json::object();
  Json& meta = params["_meta"];
  if (!meta.is_object()) meta = Json::object();
  meta["io.modelcontextprotocol/protocolVersion"] = kMcpLatestVersion;
  meta["io.modelcontextprotocol/clientCapabilities"] = McpClientHandler::capabilities();
  meta["io.modelcontextprotocol/clientInfo"] = McpClientHandler::client_info();
  return params;
}

bool McpSession::try_discover(Deadline deadline) {
  // The probe is a request of the new revision, headers included; a server
  // of an older one is then greeted without them.
  modern_ = true;
  transport_->set_protocol_version(std::string(kMcpLatestVersion));
  // The probe gets the shorter of the caller's deadline and its own limit, so a silent server
  // leaves time for initialize. With 30 seconds left and a limit of 5, about 25 remain.
  auto answer = request("server/discover", Json::object(),
                        std::min(deadline, Clock::now() + limits_.discover));
  // Both settings are undone before the answer is examined, so each way out leaves the older style
  // in force; handshake turns the modern one on again after success.
  modern_ = false;
  transport_->set_protocol_version("");
  if (!answer || !answer->contains("supportedVersions")) return false;
  const Json& versions = (*answer)["supportedVersions"];
  if (!versions.is_array()) return false;
  for (const Json& version : versions) {
    if (version == kMcpLatestVersion) return true;
  }
  return false;
}

tl::expected<void, McpFailure> McpSession::handshake(Deadline deadline) {
  if (try_discover(deadline)) {
    modern_ = true;
    version_ = kMcpLatestVersion;
    transport_->set_protocol_version(version_);
    return {};
  }
  // The probe may have used up the time, in which case initialize is not sent at all.
  if (Clock::now() >= deadline) return tl::unexpected(McpFailure::expired());
  Json params = Json::object();
  params["protocolVersion"] = kMcpLatestVersion;
  params["capabilities"] = McpClientHandler::capabilities();
  params["clientInfo"] = McpClientHandler::client_info();
  auto answer = request("initialize", std::move(params), deadline);
  if (!answer) {
    McpFailure error = std::move(answer.error());
    // An error object from the server and any other plain error get different wording; an expired
    // deadline passes through as it is.
    if (error.rpc) {
      error.text = fmt::format("JSON-RPC error: {}: {}", error.rpc->code, error.rpc->message);
    } else if (error.kind == McpFailure::Kind::Error) {
      error.text = fmt::format("connection closed: initialize response ({})", error.text);
    }
    return tl::unexpected(std::move(error));
  }
  std::optional<std::string> version = session_text_member(*answer, "protocolVersion");
  if (!version) {
    return tl::unexpected(
        failure(fmt::format("expect initialized result, but received: {}", answer->dump())));
  }
  // The server may answer with a version other than the one offered, as long as it is one of the
  // known versions.
  if (!known_version(*version)) {
    return tl::unexpected(failure(fmt::format(
        "no compatible protocol version (client: {}, server: {})", joined_versions(), *version)));
  }
  version_ = *version;
  // Set before the notification goes out, so that message is already sent under the agreed
  // version. The envelope stays off on this path.
  transport_->set_protocol_version(version_);
  Json initialized{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  return transport_->send(initialized, deadline,
                          [this](Json message) { dispatch(std::move(message)); });
}

// Sorts one incoming message and unpacks a batch by calling itself for each item. The presence of
// "method" is tested before the id is compared, so a server request numbered 3 is not mistaken for
// the reply to our own request 3.
void McpSession::dispatch(Json message) {
  if (message.is_array()) {
    for (Json& item : message) dispatch(std::move(item));
    return;
  }
  if (!message.is_object()) return;
  auto method = message.find("method");
  auto id = message.find("id");
  if (method != message.end()) {
    // A notification changes nothing; a request gets its fixed answer.
    if (id == message.end() || !method->is_string()) return;
    // The id goes back exactly as received, since the server may use a string as well as a number.
    Json reply{{"jsonrpc", "2.0"}, {"id", *id}};
    McpAnswer answer = handler_.answer(method->get<std::string>());
    if (auto* result = std::get_if<Json>(&answer)) {
      reply["result"] = std::move(*result);
    } else {
      const auto& error = std::get<McpRpcError>(answer);
      reply["error"] = Json{{"code", error.code}, {"message", error.message}};
    }
    (void)transport_->send(reply, reply_deadline_,
                           [this](Json inner) { dispatch(std::move(inner)); });
    return;
  }
  if (id == message.end() || !waiting_for_ || !id->is_number_integer()) return;
  // A late reply to a request that was given up, such as the probe, has an older id and is dropped
  // here.
  if (id->get<long long>() != *waiting_for_) return;
  reply_ = std::move(message);
}

tl::expected<Json, McpFailure> McpSession::request(std::string_view method, Json params,
                                                   Deadline deadline) {
  const long long id = next_id_++;
  Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  message["params"] = with_envelope(std::move(params));
  // Must be set before sending, because the sink passed to send may deliver the reply during that
  // call; the loop below is then skipped.
  waiting_for_ = id;
  reply_.reset();
  reply_deadline_ = deadline;
  auto sink = [this](Json incoming) { dispatch(std::move(incoming)); };
  auto sent = transport_->send(message, deadline, sink);
  while (sent && !reply_) {
    // Checked on each turn, so a server that keeps sending unrelated messages cannot stretch the
    // wait.
    if (Clock::now() >= deadline) {
      sent = tl::unexpected(McpFailure::expired());
      break;
    }
    sent = transport_->receive(deadline, sink);
  }
  waiting_for_.reset();
  if (!sent) return tl::unexpected(std::move(sent.error()));
  Json reply = std::move(*reply_);
  reply_.reset();
  if (reply.contains("error")) return tl::unexpected(rpc_failure(reply["error"]));
  // Callers use find and contains on the result directly and rely on it being an object.
  if (!reply.contains("result") || !reply["result"].is_object()) {
    return tl::unexpected(failure("Unexpected response type"));
  }
  return std::move(reply["result"]);
}

// Follows the cursor from page to page under one shared deadline. A failure on a later page
// discards the tools already gathered, whereas reaching the page limit returns them.
tl::expected<std::vector<ListedTool>, McpFailure> McpSession::list_tools(Deadline deadline) {
  std::vector<ListedTool> tools;
  std::optional<std::string> cursor;
  for (int page = 0; page < kMaxToolPages; ++page) {
    Json params = Json::object();
    if (cursor) params["cursor"] = *cursor;
    auto answer = request("tools/list", std::move(params), deadline);
    if (!answer) return tl::unexpected(std::move(answer.error()));
    auto listed = answer->find("tools");
    if (listed != answer->end() && listed->is_array()) {
      for (const Json& tool : *listed) {
        if (tool.is_object()) tools.push_back(listed_tool(tool));
      }
    }
    std::optional<std::string> next = session_text_member(*answer, "nextCursor");
    // A cursor equal to the one just sent would fetch the same page again, so it ends the listing
    // like a missing or empty one.
    if (!next || next->empty() || next == cursor) break;
    cursor = std::move(next);
  }
  return tools;
}

tl::expected<Json, McpFailure> McpSession::call_tool(std::string_view name, const Json& arguments,
                                                     Deadline deadline) {
  Json params{{"name", name}, {"arguments", arguments}};
  // The first call is not counted as a round: a limit of 3 allows 4 requests.
  for (int round = 0; round <= limits_.max_input_rounds; ++round) {
    auto answer = request("tools/call", params, deadline);
    if (!answer) return answer;
    // A missing resultType also differs from "input_required", so such an answer is returned as
    // the final result.
    if (session_text_member(*answer, "resultType") != "input_required") return answer;
    // The server asks for input before it gives the result: answer each
    // request as the handler would and send the call again.
    Json responses = Json::object();
    auto requests = answer->find("inputRequests");
    if (requests != answer->end() && requests->is_object()) {
      for (const auto& [key, input] : requests->items()) {
        McpAnswer reply = handler_.answer(session_text_member(input, "method").value_or(""));
        // A request the handler answers with an error gets no entry in the responses.
        if (auto* result = std::get_if<Json>(&reply)) responses[key] = std::move(*result);
      }
    }
    params["inputResponses"] = std::move(responses);
    if (auto state = session_text_member(*answer, "requestState")) {
      params["requestState"] = *state;
    } else {
      // Params are reused between rounds, so a state from an earlier round has to be removed when
      // the server sends none.
      params.erase("requestState");
    }
  }
  return tl::unexpected(failure(fmt::format("input_required did not complete within {} MRTR rounds",
                                            limits_.max_input_rounds)));
}

// A second close does nothing. No request may follow, because request uses the transport without a
// null check.
void McpSession::close(Deadline deadline) {
  if (!transport_) return;
  transport_->close(deadline);
  transport_.reset();
}

}  // namespace kavrik
