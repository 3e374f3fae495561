/*
 * Turns one parsed JSON-RPC message into its answer, or into nothing. McpServer::answer checks the
 * envelope, picks a handler by the method's name and wraps what it returns with the request's id.
 * Handlers report a bad request by throwing RequestError, which becomes a JSON-RPC error, while a
 * tool's own failure travels as an ordinary result. Nothing is remembered between messages, so
 * tools/list and tools/call are answered even before initialize.
 */
#include "corvanta_mcp/mcp_server.h"

#include <exception>
#include <string>

#include "corvanta_mcp/companion_tools.h"

namespace corvanta {
namespace {

using base::Json;

constexpr std::string_view kServerName = "corvanta_mcp";
constexpr std::string_view kServerVersion = "1.0.0";

// A failure of the request itself, answered as a JSON-RPC error.
struct RequestError {
  int code;
  std::string message;
};

Json errorAnswer(const Json& id, int code, std::string_view message) {
  return Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"error", Json{{"code", code}, {"message", std::string(message)}}}};
}

// Returns a reference into the message, or to a shared empty object when params is absent or null,
// so the message must outlive the result. An array or a plain value is refused.
const Json& paramsOf(const Json& message) {
  static const Json kNone = Json::object();
  auto it = message.find("params");
  if (it == message.end() || it->is_null()) return kNone;
  if (!it->is_object()) throw RequestError{kInvalidParams, "params must be an object"};
  return *it;
}

}  // namespace

Json McpServer::unreadable(int code, std::string_view message) {
  return errorAnswer(nullptr, code, message);
}

std::optional<Json> McpServer::answer(const Json& message) {
  if (!message.is_object()) return unreadable(kInvalidRequest, "a message must be an object");
  auto method = message.find("method");
  auto id = message.find("id");
  // An answer from the client: this server asks nothing, so nothing waits.
  if (method == message.end()) return std::nullopt;
  // Only strings and integers count as ids, so 1.5 or null does not make a request.
  const bool request = id != message.end() && (id->is_string() || id->is_number_integer());
  // This comes before the notification check, so a malformed method is answered even when there is
  // no id.
  if (!method->is_string()) {
    return errorAnswer(request ? *id : Json(nullptr), kInvalidRequest, "method must be a string");
  }
  // Notifications (initialized, cancelled, ...) ask for nothing back.
  if (id == message.end()) return std::nullopt;
  // Here an id is present but unusable. "id": null therefore gets an error and is not taken for a
  // notification.
  if (!request) return errorAnswer(nullptr, kInvalidRequest, "id must be a string or an integer");
  const std::string name = method->get<std::string>();
  try {
    Json result;
    if (name == "initialize") {
      result = initialize(paramsOf(message));
    } else if (name == "ping") {
      result = Json::object();
    } else if (name == "tools/list") {
      result = listTools();
    } else if (name == "tools/call") {
      result = callTool(paramsOf(message));
    } else {
      return errorAnswer(*id, kMethodNotFound, "Method not found: " + name);
    }
    return Json{{"jsonrpc", "2.0"}, {"id", *id}, {"result", std::move(result)}};
  } catch (const RequestError& error) {
    return errorAnswer(*id, error.code, error.message);
  } catch (const std::exception& error) {
    // Whatever else a handler throws is reported as invalid params, which keeps exceptions away
    // from the transport.
    return errorAnswer(*id, kInvalidParams, error.what());
  }
}

Json McpServer::initialize(const Json& params) const {
  // Starts from the newest version and changes only on an exact match: "2025-03-26" is echoed
  // back, while an unknown or missing version leaves "2025-11-25".
  std::string_view version = kMcpVersions[0];
  auto asked = params.find("protocolVersion");
  if (asked != params.end() && asked->is_string()) {
    for (std::string_view known : kMcpVersions) {
      if (known == asked->get_ref<const std::string&>()) version = known;
    }
  }
  // listChanged is false because the offered tools are settled when CompanionTools is constructed.
  return Json{{"protocolVersion", version},
              {"capabilities", Json{{"tools", Json{{"listChanged", false}}}}},
              {"serverInfo", Json{{"name", kServerName}, {"version", kServerVersion}}}};
}

Json McpServer::listTools() const {
  Json list = Json::array();
  for (const ToolDef* def : _tools.offered()) {
    list.push_back(
        Json{{"name", def->name}, {"description", def->description}, {"inputSchema", def->schema}});
  }
  return Json{{"tools", std::move(list)}};
}

Json McpServer::callTool(const Json& params) {
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) {
    throw RequestError{kInvalidParams, "tools/call needs the tool's name"};
  }
  auto arguments = params.find("arguments");
  // Missing arguments are passed as null, which stands for none. An unknown tool or arguments of
  // the wrong type are judged by the tools, so they come back as a result with isError set, not as
  // a JSON-RPC error.
  const ToolAnswer answer = _tools.call(name->get_ref<const std::string&>(),
                                        arguments == params.end() ? Json(nullptr) : *arguments);
  Json content = Json::array({Json{{"type", "text"}, {"text", answer.text}}});
  return Json{{"content", std::move(content)}, {"isError", answer.isError}};
}

}  // namespace corvanta
