#include "kavrik_general/api/api_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <base/log.h>
#include <base/text.h>
#include <fmt/format.h>

#include "event_stream.h"
#include "kavrik_general/api/json_body.h"

namespace kavrik::general {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr std::string_view kBodyLimitText =
    "Failed to buffer the request body: length limit exceeded";
// A reader that takes longer than this to accept bytes loses its connection.
constexpr time_t kWriteTimeoutSeconds = 60;

std::shared_ptr<spdlog::logger> api_log() { return base::logger("kavrik.api"); }

std::optional<std::string_view> header_of(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  const auto found = request.headers.find(name);
  return std::string_view(found->second);
}

bool names_this_server(const httplib::Request& request, std::uint16_t port) {
  const auto host = header_of(request, "Host");
  if (!host) return false;
  const std::string lower_host = base::asciiLower(*host);
  if (lower_host != fmt::format("127.0.0.1:{}", port) &&
      lower_host != fmt::format("localhost:{}", port)) {
    return false;
  }
  const auto origin = header_of(request, "Origin");
  if (!origin) return true;
  const std::string lower_origin = base::asciiLower(*origin);
  return lower_origin == fmt::format("http://127.0.0.1:{}", port) ||
         lower_origin == fmt::format("http://localhost:{}", port);
}

void write_reply(const Reply& reply, httplib::Response& response) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (!reply.static_body.empty()) {
    const std::string_view bytes = reply.static_body;
    response.set_content_provider(
        bytes.size(), reply.content_type,
        [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(bytes.data() + offset, length);
        });
    return;
  }
  if (!reply.content_type.empty()) response.set_header("Content-Type", reply.content_type);
  response.body = reply.body;
}

bool declares_body(const httplib::Request& request) {
  if (request.has_header("Transfer-Encoding")) return true;
  const auto length = header_of(request, "Content-Length");
  return length && *length != "0";
}

}  // namespace

struct ApiServer::Impl {
  std::shared_ptr<ApiState> state;
  ApiRouter router;
  httplib::Server server;
  std::uint16_t port = 0;
  std::thread thread;
  std::atomic<bool> finished{false};

  Impl(std::shared_ptr<ApiState> shared, ApiRouter table)
      : state(std::move(shared)), router(std::move(table)) {}

  Reply run_handler(const Route& route, const httplib::Request& request) {
    ApiRequest call;
    for (const auto& [name, value] : request.params) call.query.emplace(name, value);
    if (route.body == RouteBody::Json) {
      auto body = read_json_body(header_of(request, "Content-Type"), request.body);
      if (!body) return std::move(body.error());
      call.json = std::move(*body);
    } else if (route.body == RouteBody::Wav) {
      call.raw_body = request.body;
    }
    try {
      return route.handler(*state, call);
    } catch (const std::exception& error) {
      api_log()->error("{} {}: {}", request.method, request.path, error.what());
      return api_error(500, "internal_error");
    }
  }

  // The checks and routes that need no body; Unhandled leaves a POST to
  // have its body read and come back through serve_post.
  httplib::Server::HandlerResponse pre_route(const httplib::Request& request,
                                             httplib::Response& response) {
    if (!names_this_server(request, port)) {
      write_reply(api_error(403, "forbidden"), response);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!router.knows(request.path)) {
      write_reply(no_store(json_reply(base::Json::object())), response);
      response.status = 404;
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool head = request.method == "HEAD";
    const Route* route = nullptr;
    if (request.method == "GET" || head) route = router.find(RouteMethod::Get, request.path);
    if (request.method == "POST") route = router.find(RouteMethod::Post, request.path);
    if (!route) {
      response.status = 405;
      response.set_header("Allow", router.allow(request.path));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (route->method == RouteMethod::Post) return refuse_body(*route, request, response);
    if (route->body == RouteBody::EventStream) {
      open_stream(head, response);
    } else {
      write_reply(run_handler(*route, request), response);
    }
    return httplib::Server::HandlerResponse::Handled;
  }

  // Refuses a body the route does not read before any byte of it is read;
  // the connection then closes, as the unread bytes still follow.
  httplib::Server::HandlerResponse refuse_body(const Route& route, const httplib::Request& request,
                                               httplib::Response& response) {
    const auto type = header_of(request, "Content-Type");
    std::optional<Reply> refused;
    if (route.body == RouteBody::Json) refused = json_body_rejection(type, declares_body(request));
    if (route.body == RouteBody::Wav &&
        (!type || base::asciiLower(base::trim(type->substr(0, type->find(';')))) != "audio/wav")) {
      refused = plain_text_reply(415, "Expected request with `Content-Type: audio/wav`");
    }
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    write_reply(*refused, response);
    response.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  }

  void open_stream(bool head, httplib::Response& response) {
    if (head) {
      response.set_header("Cache-Control", "no-cache");
      response.set_header("Content-Type", "text/event-stream");
      return;
    }
    auto stream = detail::EventStream::open(state);
    if (!stream) {
      write_reply(api_error(503, "too_many_streams"), response);
      return;
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream", [stream](std::size_t, httplib::DataSink& sink) {
          const std::string bytes = stream->next_bytes();
          if (bytes.empty()) {
            sink.done();
            return true;
          }
          return sink.write(bytes.data(), bytes.size());
        });
  }

  void serve_post(const httplib::Request& request, httplib::Response& response) {
    const Route* route = router.find(RouteMethod::Post, request.path);
    if (!route) return;
    write_reply(run_handler(*route, request), response);
  }

  void install() {
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerWorkers); };
    // Address reuse without port sharing: a second server on a taken port
    // must fail to bind.
    server.set_socket_options([](int socket) {
      int yes = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server.set_payload_max_length(kMaxRequestBody);
    server.set_write_timeout(kWriteTimeoutSeconds, 0);
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
          const auto handled = pre_route(request, response);
          // Body bytes nobody read would be taken for the next request.
          if (handled == httplib::Server::HandlerResponse::Handled && declares_body(request)) {
            response.set_header("Connection", "close");
          }
          return handled;
        });
    for (const Route& route : router.routes()) {
      if (route.method != RouteMethod::Post) continue;
      server.Post(route.path, [this](const httplib::Request& request, httplib::Response& response) {
        serve_post(request, response);
      });
    }
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
          if (response.status != 413 || !response.body.empty()) {
            return httplib::Server::HandlerResponse::Unhandled;
          }
          write_reply(plain_text_reply(413, std::string(kBodyLimitText)), response);
          return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
      api_log()->debug("{} {} {}", request.method, request.path, response.status);
    });
  }
};

tl::expected<std::unique_ptr<ApiServer>, std::string> ApiServer::bind(
    std::shared_ptr<ApiState> state, std::uint16_t port, ApiRouter router) {
  auto impl = std::make_unique<Impl>(std::move(state), std::move(router));
  impl->install();
  errno = 0;
  int bound = port;
  if (port == 0) {
    bound = impl->server.bind_to_any_port(kLoopback);
  } else if (!impl->server.bind_to_port(kLoopback, port)) {
    bound = -1;
  }
  if (bound <= 0) {
    const int reason = errno;
    return tl::unexpected(reason != 0 ? std::string(std::strerror(reason))
                                      : fmt::format("cannot listen on {}:{}", kLoopback, port));
  }
  impl->port = static_cast<std::uint16_t>(bound);
  return std::unique_ptr<ApiServer>(new ApiServer(std::move(impl)));
}

ApiServer::ApiServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ApiServer::~ApiServer() { stop(); }

std::uint16_t ApiServer::port() const { return impl_->port; }

const std::shared_ptr<ApiState>& ApiServer::state() const { return impl_->state; }

bool ApiServer::serve() { return impl_->server.listen_after_bind(); }

void ApiServer::start() {
  impl_->thread = std::thread([this] {
    impl_->server.listen_after_bind();
    impl_->finished = true;
  });
  // A stop() before the server runs would be missed by it.
  while (!impl_->server.is_running() && !impl_->finished) std::this_thread::yield();
}

void ApiServer::stop() {
  // Open streams wait on the hub; closing it lets their workers finish.
  impl_->state->events->close();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string serve_address_line(std::uint16_t port) {
  return fmt::format("kavrik Web UI 0.5.2: http://{}:{}  (local only)", kLoopback, port);
}

}  // namespace kavrik::general
