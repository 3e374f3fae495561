#pragma once
// The route table of the local web API: exact paths (no prefixes, no
// trailing-slash variants, the query string not matched), each with the
// methods it serves, the kind of body it reads and its handler. The server
// (api_server.h) answers what lies outside the table: 404 {} for an unknown
// path, 405 with Allow for a known path and another method, HEAD for every
// GET route, and the request checks that run before any handler.
//
// Threading: the table is immutable once built; handlers run on the
// server's worker threads and reach the state only through its locks.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_general/api/api_state.h"
#include "kavrik_general/api/reply.h"

namespace kavrik::general {

enum class RouteMethod { Get, Post };
std::string_view to_word(RouteMethod method);

// What a route reads of the request before its handler runs.
enum class RouteBody {
  // Nothing.
  None,
  // The optional JSON body (json_body.h).
  Json,
  // The raw bytes of an "audio/wav" body.
  Wav,
  // Nothing; the reply is the event stream.
  EventStream,
};

struct ApiRequest {
  // The JSON body of a Json route (null when none was sent).
  base::Json json;
  // The raw body of a Wav route.
  std::string_view raw_body;
  // The query parameters (first value of each name).
  std::map<std::string, std::string, std::less<>> query;
  // Every query parameter in the request's order, repeats included.
  std::vector<std::pair<std::string, std::string>> params;
};

// The value of a query parameter the endpoint reads (none when absent), or
// the 400 plain-text rejection of a parameter given more than once:
// "Failed to deserialize query string: duplicate field `<name>`".
tl::expected<std::optional<std::string>, Reply> query_param(const ApiRequest& request,
                                                            std::string_view name);

using RouteHandler = std::function<Reply(ApiState& state, const ApiRequest& request)>;

struct Route {
  RouteMethod method = RouteMethod::Get;
  std::string path;
  RouteBody body = RouteBody::None;
  // Empty for the event stream, which the server serves itself.
  RouteHandler handler;
};

// Every request body is limited to 32 MiB.
inline constexpr std::size_t kMaxRequestBody = 32u * 1024u * 1024u;

class ApiRouter {
 public:
  explicit ApiRouter(std::vector<Route> routes);

  // The route of that method and path, if any.
  const Route* find(RouteMethod method, std::string_view path) const;
  // Whether some route serves the path.
  bool knows(std::string_view path) const;
  // The Allow header of a known path: its methods, GET followed by HEAD.
  std::string allow(std::string_view path) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// The table of the API: the page, the logo, the settings endpoints, the
// event stream, the chat, session, plan, status and voice endpoints.
ApiRouter build_api_router();

}  // namespace kavrik::general
