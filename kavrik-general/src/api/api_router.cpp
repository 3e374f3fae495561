/*
 * Builds the fixed table that maps a method and an exact path to a handler and to the kind of body
 * the route reads, and answers lookups in it. The server asks knows() to tell an unknown path
 * (404) from a known one, then find() for the route, and allow() when the path exists but the
 * method does not fit (405). The handlers are thin lambdas that pass on the state and the part of
 * the request they need. query_param() reads a single query parameter and rejects a repeated one.
 */
#include "kavrik_general/api/api_router.h"

#include <utility>

#include <fmt/format.h>

#include "kavrik_general/api/sessions.h"
#include "kavrik_general/api/settings.h"
#include "kavrik_general/api/static_content.h"
#include "kavrik_general/api/status.h"
#include "kavrik_general/api/voice.h"
#include "kavrik_general/api/web_chat.h"

namespace kavrik::general {
namespace {

Route get(std::string path, RouteHandler handler, RouteBody body = RouteBody::None) {
  return Route{RouteMethod::Get, std::move(path), body, std::move(handler)};
}

// The Json default also covers routes whose handler ignores the body, such as /api/stop: their
// requests still pass the JSON checks first.
Route post(std::string path, RouteHandler handler, RouteBody body = RouteBody::Json) {
  return Route{RouteMethod::Post, std::move(path), body, std::move(handler)};
}

}  // namespace

// Gives none when the name is absent, which is no error. The loop runs to the end of the list
// instead of stopping at the first match, so `lang=en&lang=de` is refused with 400 rather than
// read as "en".
tl::expected<std::optional<std::string>, Reply> query_param(const ApiRequest& request,
                                                            std::string_view name) {
  std::optional<std::string> value;
  for (const auto& [key, given] : request.params) {
    if (key != name) continue;
    if (value) {
      return tl::unexpected(plain_text_reply(
          400, fmt::format("Failed to deserialize query string: duplicate field `{}`", name)));
    }
    value = given;
  }
  return value;
}

std::string_view to_word(RouteMethod method) { return method == RouteMethod::Get ? "GET" : "POST"; }

ApiRouter::ApiRouter(std::vector<Route> routes) : routes_(std::move(routes)) {}

// Paths are compared byte for byte, so "/api/chat/" does not match "/api/chat". The pointer refers
// into routes_ and lasts as long as that list.
const Route* ApiRouter::find(RouteMethod method, std::string_view path) const {
  for (const Route& route : routes_) {
    if (route.method == method && route.path == path) return &route;
  }
  return nullptr;
}

bool ApiRouter::knows(std::string_view path) const {
  return find(RouteMethod::Get, path) != nullptr || find(RouteMethod::Post, path) != nullptr;
}

// "/api/session" gives "GET,HEAD,POST", "/api/chat" gives "POST" and an unknown path an empty
// text. HEAD goes with GET because the server serves it from the GET route.
std::string ApiRouter::allow(std::string_view path) const {
  std::string methods;
  if (find(RouteMethod::Get, path)) methods = "GET,HEAD";
  if (find(RouteMethod::Post, path)) methods += methods.empty() ? "POST" : ",POST";
  return methods;
}

ApiRouter build_api_router() {
  const auto page = [](ApiState& state, const ApiRequest&) { return serve_web_index(state.env); };
  std::vector<Route> routes;
  routes.push_back(get("/", page));
  routes.push_back(get("/index.html", page));
  routes.push_back(get("/logo.png", [](ApiState&, const ApiRequest&) { return serve_logo(); }));
  routes.push_back(
      get("/api/status", [](ApiState& state, const ApiRequest&) { return handle_status(state); }));
  routes.push_back(get("/api/sessions",
                       [](ApiState& state, const ApiRequest&) { return handle_sessions(state); }));
  routes.push_back(get("/api/session", [](ApiState& state, const ApiRequest& request) {
    return handle_session_get(state, request);
  }));
  routes.push_back(post("/api/session", [](ApiState& state, const ApiRequest& request) {
    return handle_session_post(state, request.json);
  }));
  routes.push_back(
      get("/api/plan", [](ApiState& state, const ApiRequest&) { return handle_plan(state); }));
  // No handler: the server recognises EventStream and opens the stream itself. Sent through
  // run_handler() like the others, this route would call an empty function.
  routes.push_back(get("/api/events", {}, RouteBody::EventStream));
  routes.push_back(post("/api/chat", [](ApiState& state, const ApiRequest& request) {
    return handle_chat(state, request.json);
  }));
  routes.push_back(
      post("/api/stop", [](ApiState& state, const ApiRequest&) { return handle_stop(state); }));
  routes.push_back(post("/api/ask", [](ApiState& state, const ApiRequest& request) {
    return handle_ask(state, request.json);
  }));
  routes.push_back(post("/api/newchat",
                        [](ApiState& state, const ApiRequest&) { return handle_newchat(state); }));
  routes.push_back(post("/api/offline", [](ApiState& state, const ApiRequest& request) {
    return handle_offline(state, request.json);
  }));
  routes.push_back(post("/api/cloud", [](ApiState& state, const ApiRequest& request) {
    return handle_cloud(state, request.json);
  }));
  routes.push_back(get(
      "/api/prefs", [](ApiState& state, const ApiRequest&) { return handle_load_prefs(state); }));
  routes.push_back(post("/api/prefs", [](ApiState& state, const ApiRequest& request) {
    return handle_save_prefs(state, request.json);
  }));
  routes.push_back(post(
      "/api/voice",
      [](ApiState& state, const ApiRequest& request) { return handle_voice(state, request); },
      RouteBody::Wav));
  return ApiRouter(std::move(routes));
}

}  // namespace kavrik::general
