/*
 * Serves the web API through a separately loaded HTTP module, which is reached by C function
 * pointers and calls back into Impl. Each request first reaches pre_route(), which checks Host and
 * Origin, the path and the method, and answers everything but an acceptable POST; that one returns
 * through handle() once its body has been read. Replies are lent to the module as pointers into a
 * heap object that the release callback deletes, and event streams are handed over and deleted by
 * stream_close. bind() must succeed before serve() or start() can run, and stop() closes the event
 * hub before it stops the module.
 */
#include "kavrik_general/api/api_server.h"

#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include <base/log.h>
#include <base/shared_library.h>
#include <base/text.h>
#include <fmt/format.h>

#include <kavrik_agent/agent/agent_setup.h>

#include "event_stream.h"
#include "http_module_abi.h"
#include "kavrik_general/api/json_body.h"

namespace kavrik::general {
namespace {

constexpr std::string_view kBodyLimitText =
    "Failed to buffer the request body: length limit exceeded";
// A reader that takes longer than this to accept bytes loses its connection.
constexpr long kWriteTimeoutSeconds = 60;
// Connections waiting to be accepted: enough for a page's bursts of requests
// and several clients at once.
constexpr int kListenBacklog = 128;

std::shared_ptr<spdlog::logger> api_log() { return base::logger("kavrik.api"); }

std::string_view view_of(KgText text) { return {text.data, text.size}; }
KgText text_of(std::string_view text) { return KgText{text.data(), text.size()}; }

// The functions of the HTTP module.
struct HttpModule {
  std::shared_ptr<const base::SharedLibrary> library;
  KgServerBind bind = nullptr;
  KgServerListen listen = nullptr;
  KgServerRunning running = nullptr;
  KgServerStop stop = nullptr;
  KgServerFree free = nullptr;
};

tl::expected<HttpModule, std::string> load_http_module(const std::filesystem::path& path) {
  auto table = base::loadFunctionTable<HttpModule>(
      path.string(), [](HttpModule& module, base::SymbolBinder& bind) {
        bind(module.bind, "kavrik_http_bind");
        bind(module.listen, "kavrik_http_listen");
        bind(module.running, "kavrik_http_running");
        bind(module.stop, "kavrik_http_stop");
        bind(module.free, "kavrik_http_free");
      });
  if (!table) return tl::unexpected(table.error().message);
  return std::move(*table);
}

// One request as the module showed it.
struct RequestRef {
  const KgRequest& request;

  // Names are compared without regard to case, and the first of several equal headers wins. The
  // result points into the module's request data, so it must not outlive the request.
  std::optional<std::string_view> header(std::string_view name) const {
    for (std::size_t i = 0; i < request.header_count; ++i) {
      if (base::asciiLower(view_of(request.headers[i].name)) == base::asciiLower(name)) {
        return view_of(request.headers[i].value);
      }
    }
    return std::nullopt;
  }
  std::string_view method() const { return view_of(request.method); }
  std::string_view path() const { return view_of(request.path); }
  // A Transfer-Encoding header counts whatever its value, since such a body announces no length up
  // front. Without one, a missing Content-Length or exactly "0" means no body.
  bool declares_body() const {
    if (header("Transfer-Encoding")) return true;
    const auto length = header("Content-Length");
    return length && *length != "0";
  }
};

// With port 8080, Host must be localhost:8080 or its numeric loopback form, in any letter case; a
// missing Host or one without the port fails. Origin may be absent, but when present it must name
// the same host and port over http, so requests from pages of other sites get 403.
bool names_this_server(const RequestRef& request, std::uint16_t port) {
  const auto host = request.header("Host");
  if (!host) return false;
  const std::string lower_host = base::asciiLower(*host);
  if (lower_host != fmt::format("127.0.0.1:{}", port) &&
      lower_host != fmt::format("localhost:{}", port)) {
    return false;
  }
  const auto origin = request.header("Origin");
  if (!origin) return true;
  const std::string lower_origin = base::asciiLower(*origin);
  return lower_origin == fmt::format("http://127.0.0.1:{}", port) ||
         lower_origin == fmt::format("http://localhost:{}", port);
}

// A reply kept alive until the module has copied it.
struct HeldReply {
  Reply reply;
  std::vector<KgHeader> headers;
};

// Hands the reply to the module; it comes back through release().
void hand_over(Reply reply, KgReply& out, void* stream = nullptr) {
  auto held = std::make_unique<HeldReply>();
  // The reply is moved to its final place before any view of it is taken: moving a short string
  // afterwards could leave the views pointing at its old storage.
  held->reply = std::move(reply);
  const Reply& kept = held->reply;
  for (const auto& [name, value] : kept.headers)
    held->headers.push_back({text_of(name), text_of(value)});
  out.status = kept.status;
  out.content_type = text_of(kept.content_type);
  out.static_body = kept.static_body.empty() ? 0 : 1;
  out.body = text_of(kept.static_body.empty() ? std::string_view(kept.body) : kept.static_body);
  out.headers = held->headers.data();
  out.header_count = held->headers.size();
  out.stream = stream;
  // From here the module holds the reply until it calls release. close_connection is left
  // untouched, so callers can set it after this call.
  out.owner = held.release();
}

}  // namespace

struct ApiServer::Impl {
  std::shared_ptr<ApiState> state;
  ApiRouter router;
  HttpModule module;
  KgHandlers handlers{};
  KgServer* server = nullptr;
  std::uint16_t port = 0;
  std::thread thread;
  std::atomic<bool> finished{false};

  Impl(std::shared_ptr<ApiState> shared, ApiRouter table, HttpModule http)
      : state(std::move(shared)), router(std::move(table)), module(std::move(http)) {
    // Nothing thrown may cross into the module: every callback answers.
    handlers.context = this;
    // Returns 1 when the reply is filled in and 0 when the request is to go on to handle(); a
    // failure counts as answered.
    handlers.pre_route = [](void* self, const KgRequest* request, KgReply* reply) noexcept {
      try {
        return static_cast<Impl*>(self)->pre_route(RequestRef{*request}, *reply) ? 1 : 0;
      } catch (const std::exception& error) {
        return answer_failure(error, *reply);
      }
    };
    handlers.handle = [](void* self, const KgRequest* request, KgReply* reply) noexcept {
      try {
        static_cast<Impl*>(self)->handle(RequestRef{*request}, *reply);
      } catch (const std::exception& error) {
        answer_failure(error, *reply);
      }
    };
    handlers.release = [](void*, void* owner) noexcept { delete static_cast<HeldReply*>(owner); };
    handlers.stream_next = [](void*, void* stream, const KgPeer* peer) noexcept {
      try {
        return text_of(static_cast<detail::EventStream*>(stream)->next_bytes(
            [peer] { return peer->open(peer->handle) != 0; }));
      } catch (const std::exception& error) {
        api_log()->error("event stream: {}", error.what());
        return KgText{"", 0};
      }
    };
    handlers.stream_close = [](void*, void* stream) noexcept {
      delete static_cast<detail::EventStream*>(stream);
    };
    handlers.log = [](void*, KgText line) noexcept {
      try {
        api_log()->debug("{}", view_of(line));
      } catch (...) {
      }
    };
  }

  // A failed callback's answer: 500, with the reason in the log only.
  static int answer_failure(const std::exception& error, KgReply& reply) noexcept {
    try {
      api_log()->error("request failed: {}", error.what());
    } catch (...) {
    }
    // The answer is built from static data without allocating, so it still works when the failure
    // was a lack of memory, and it leaves no owner to release.
    static constexpr std::string_view kFailed = R"({"error":"internal_error"})";
    static constexpr KgHeader kNoStore{{"Cache-Control", 13}, {"no-store", 8}};
    reply = KgReply{};
    reply.status = 500;
    reply.content_type = text_of("application/json");
    reply.body = text_of(kFailed);
    reply.static_body = 1;
    reply.headers = &kNoStore;
    reply.header_count = 1;
    return 1;
  }

  ~Impl() {
    // Runs before the members are destroyed, so the handlers and the state still exist while the
    // server is freed. server is null when bind() failed.
    if (server) module.free(server);
  }

  Reply run_handler(const Route& route, const RequestRef& request) {
    ApiRequest call;
    // params keeps repeated names in their order, which query_param() needs to spot duplicates;
    // query is filled first because the strings are moved away afterwards.
    for (std::size_t i = 0; i < request.request.param_count; ++i) {
      std::string name(view_of(request.request.params[i].name));
      std::string value(view_of(request.request.params[i].value));
      call.query.emplace(name, value);
      call.params.emplace_back(std::move(name), std::move(value));
    }
    if (route.body == RouteBody::Json) {
      auto body = read_json_body(request.header("Content-Type"), view_of(request.request.body));
      if (!body) return std::move(body.error());
      call.json = std::move(*body);
    } else if (route.body == RouteBody::Wav) {
      call.raw_body = view_of(request.request.body);
    }
    try {
      return route.handler(*state, call);
    } catch (const std::exception& error) {
      api_log()->error("{} {}: {}", request.method(), request.path(), error.what());
      return api_error(500, "internal_error");
    }
  }

  // The checks and routes that need no body; false leaves a POST to have
  // its body read and come back through handle().
  bool pre_route(const RequestRef& request, KgReply& out) {
    // The order matters: a request for another host or from another origin gets its 403 before a
    // 404 or 405 could tell it which paths exist.
    if (!names_this_server(request, port)) {
      hand_over(api_error(403, "forbidden"), out);
    } else if (!router.knows(request.path())) {
      Reply reply = no_store(json_reply(base::Json::object()));
      reply.status = 404;
      hand_over(std::move(reply), out);
    } else if (!answer_known_path(request, out)) {
      return false;
    }
    // Body bytes nobody read would be taken for the next request.
    out.close_connection = out.close_connection || request.declares_body();
    return true;
  }

  // Returns false just for a POST whose body may be read. GET and HEAD are completed here, with
  // HEAD taking the GET route; a known path with an unfitting method gets 405, for example GET on
  // /api/chat with "Allow: POST".
  bool answer_known_path(const RequestRef& request, KgReply& out) {
    const bool head = request.method() == "HEAD";
    const Route* route = nullptr;
    if (request.method() == "GET" || head) route = router.find(RouteMethod::Get, request.path());
    if (request.method() == "POST") route = router.find(RouteMethod::Post, request.path());
    if (!route) {
      Reply reply;
      reply.status = 405;
      reply.set_header("Allow", router.allow(request.path()));
      hand_over(std::move(reply), out);
      return true;
    }
    if (route->method == RouteMethod::Post) return refuse_body(*route, request, out);
    if (route->body == RouteBody::EventStream) {
      open_stream(head, out);
    } else {
      hand_over(run_handler(*route, request), out);
    }
    return true;
  }

  // Refuses a body the route does not read before any byte of it is read.
  bool refuse_body(const Route& route, const RequestRef& request, KgReply& out) {
    const auto type = request.header("Content-Type");
    std::optional<Reply> refused;
    if (route.body == RouteBody::Json) refused = json_body_rejection(type, request.declares_body());
    // Just the part before ';' counts, trimmed and in lower case: "Audio/WAV; rate=16000" passes.
    // Without a ';', find() gives npos and substr() takes the whole value.
    if (route.body == RouteBody::Wav &&
        (!type || base::asciiLower(base::trim(type->substr(0, type->find(';')))) != "audio/wav")) {
      refused = plain_text_reply(415, "Expected request with `Content-Type: audio/wav`");
    }
    if (!refused) return false;
    hand_over(std::move(*refused), out);
    return true;
  }

  void open_stream(bool head, KgReply& out) {
    Reply reply;
    reply.content_type = "text/event-stream";
    // HEAD gets the stream's headers without opening one, so it neither takes up a stream nor
    // meets the 503 below.
    if (head) {
      reply.set_header("Cache-Control", "no-cache");
      hand_over(std::move(reply), out);
      return;
    }
    auto stream = detail::EventStream::open(state);
    if (!stream) {
      hand_over(api_error(503, "too_many_streams"), out);
      // A refused client would otherwise keep the connection, and a worker
      // with it, while it waits for a next request.
      out.close_connection = 1;
      return;
    }
    reply.set_header("Cache-Control", "no-cache");
    hand_over(std::move(reply), out, stream.release());
  }

  void handle(const RequestRef& request, KgReply& out) {
    const Route* route = router.find(RouteMethod::Post, request.path());
    // pre_route() has already turned away unknown paths and wrong methods, so this 404 just guards
    // against handle() being called without it.
    if (!route) {
      hand_over(api_error(404, "not_found"), out);
      return;
    }
    hand_over(run_handler(*route, request), out);
  }
};

std::filesystem::path default_http_module() { return program_folder() / "libkavrik_http.so"; }

tl::expected<std::unique_ptr<ApiServer>, std::string> ApiServer::bind(
    std::shared_ptr<ApiState> state, std::uint16_t port, const std::filesystem::path& http_module,
    ApiRouter router) {
  auto module = load_http_module(http_module);
  if (!module) return tl::unexpected(module.error());
  // Impl lives on the heap so that its address, which the module receives as the callbacks'
  // context, stays the same when the owning pointer moves into ApiServer.
  auto impl = std::make_unique<Impl>(std::move(state), std::move(router), std::move(*module));
  const KgServerOptions options{static_cast<unsigned>(kServerWorkers), kMaxRequestBody,
                                kWriteTimeoutSeconds, kListenBacklog, text_of(kBodyLimitText)};
  // Zeroed so that it reads as an empty text if the module fails without writing a reason.
  char error[256] = {};
  unsigned short bound = 0;
  impl->server = impl->module.bind(&impl->handlers, &options, port, &bound, error, sizeof(error));
  if (!impl->server) return tl::unexpected(std::string(error));
  // The port the module reports, not the one asked for, since names_this_server() compares Host
  // and Origin with it.
  impl->port = bound;
  return std::unique_ptr<ApiServer>(new ApiServer(std::move(impl)));
}

ApiServer::ApiServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ApiServer::~ApiServer() { stop(); }

std::uint16_t ApiServer::port() const { return impl_->port; }

const std::shared_ptr<ApiState>& ApiServer::state() const { return impl_->state; }

bool ApiServer::serve() { return impl_->module.listen(impl_->server) != 0; }

void ApiServer::start() {
  impl_->thread = std::thread([this] {
    impl_->module.listen(impl_->server);
    // Ends the wait below when listen returns at once, for instance on failure; without it the
    // loop could spin forever.
    impl_->finished = true;
  });
  // A stop() before the server runs would be missed by it.
  while (!impl_->module.running(impl_->server) && !impl_->finished) std::this_thread::yield();
}

void ApiServer::stop() {
  // Open streams wait on the hub; closing it lets their workers finish.
  impl_->state->events->close();
  impl_->module.stop(impl_->server);
  // The destructor comes here again after an explicit stop(); joinable() makes that second pass
  // skip the join. The join must come before Impl is destroyed, because the thread uses it and
  // destroying a joinable std::thread ends the program.
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string serve_address_line(std::uint16_t port) {
  return fmt::format("kavrik Web UI 0.5.2: http://127.0.0.1:{}  (local only)", port);
}

}  // namespace kavrik::general
