// kavrik's HTTP module: the HTTP server library behind the C interface of
// http_module_abi.h. Requests are turned into KgRequest views, answered by
// the program's handlers, and the replies copied into the library's
// responses. Nothing thrown leaves this file.
#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http_module_abi.h"

#define KAVRIK_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

struct KgServer {
  KgHandlers handlers;
  KgServerOptions options;
  std::string body_limit_text;
  httplib::Server server;
  // The socket the server listens on, once bound.
  int listening_socket = -1;
};

namespace {

// A body shorter than this goes out uncompressed: setting up a compressor
// (brotli's takes megabytes) costs more than compressing such a body saves,
// and most replies of the API (its JSON answers) are this short.
constexpr std::size_t kSmallestCompressedBody = 1024;

KgText text_of(std::string_view text) { return KgText{text.data(), text.size()}; }
std::string_view view_of(KgText text) { return {text.data, text.size}; }

// The request's headers and parameters as C views, alive as long as it.
struct RequestView {
  std::vector<KgHeader> headers;
  std::vector<KgHeader> params;
  KgRequest request{};

  RequestView(const httplib::Request& source, bool with_body) {
    for (const auto& [name, value] : source.headers)
      headers.push_back({text_of(name), text_of(value)});
    for (const auto& [name, value] : source.params)
      params.push_back({text_of(name), text_of(value)});
    request.method = text_of(source.method);
    request.path = text_of(source.path);
    request.body = with_body ? text_of(source.body) : KgText{"", 0};
    request.headers = headers.data();
    request.header_count = headers.size();
    request.params = params.data();
    request.param_count = params.size();
  }
};

// Gives a stream back to the program when the response that sends it goes.
struct StreamHold {
  KgServer* server;
  void* stream;
  StreamHold(KgServer* owner, void* handle) : server(owner), stream(handle) {}
  StreamHold(const StreamHold&) = delete;
  StreamHold& operator=(const StreamHold&) = delete;
  ~StreamHold() { server->handlers.stream_close(server->handlers.context, stream); }
};

// Sends the body and then ends the exchange: a provider that reports a
// failure once it has written everything makes the library close the
// connection instead of keeping it for a next request, which a
// "Connection: close" header alone does not.
void send_then_close(const std::string& content_type, KgText body, httplib::Response& response) {
  auto bytes = std::make_shared<const std::string>(body.data, body.size);
  if (bytes->empty()) {
    // Without a length the body ends with the connection.
    response.set_content_provider(content_type, [](std::size_t, httplib::DataSink& sink) {
      sink.done();
      return false;
    });
    return;
  }
  response.set_content_provider(
      bytes->size(), content_type,
      [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(bytes->data() + offset, length) && offset + length < bytes->size();
      });
}

void copy_reply(KgServer* server, KgReply& reply, httplib::Response& response) {
  response.status = reply.status;
  for (std::size_t i = 0; i < reply.header_count; ++i) {
    response.set_header(std::string(view_of(reply.headers[i].name)),
                        std::string(view_of(reply.headers[i].value)));
  }
  if (reply.close_connection) response.set_header("Connection", "close");
  const std::string content_type(view_of(reply.content_type));
  if (reply.close_connection && !reply.stream) {
    send_then_close(content_type, reply.body, response);
  } else if (reply.stream) {
    auto hold = std::make_shared<StreamHold>(server, reply.stream);
    response.set_chunked_content_provider(
        content_type, [hold](std::size_t, httplib::DataSink& sink) {
          const KgPeer peer{&sink, [](void* handle) noexcept {
                              return static_cast<httplib::DataSink*>(handle)->is_writable() ? 1 : 0;
                            }};
          const KgText bytes = hold->server->handlers.stream_next(hold->server->handlers.context,
                                                                  hold->stream, &peer);
          if (bytes.size == 0) {
            sink.done();
            return true;
          }
          return sink.write(bytes.data, bytes.size);
        });
  } else if (reply.static_body && reply.body.size > 0) {
    const KgText bytes = reply.body;
    response.set_content_provider(
        bytes.size, content_type,
        [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(bytes.data + offset, length);
        });
  } else if (reply.body.size > 0 && reply.body.size < kSmallestCompressedBody &&
             !content_type.empty()) {
    // The library compresses every body of a compressible kind that the
    // client accepts compressed; a body of known length it sends as it is.
    auto body = std::make_shared<const std::string>(reply.body.data, reply.body.size);
    response.set_content_provider(
        body->size(), content_type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body->data() + offset, length);
        });
  } else {
    if (!content_type.empty()) response.set_header("Content-Type", content_type);
    response.body.assign(reply.body.data, reply.body.size);
  }
  server->handlers.release(server->handlers.context, reply.owner);
}

void answer_failure(httplib::Response& response) {
  response.status = 500;
  response.set_header("Content-Type", "application/json");
  response.set_header("Cache-Control", "no-store");
  response.body = R"({"error":"internal_error"})";
}

void install(KgServer* owner) {
  httplib::Server& server = owner->server;
  const unsigned workers = owner->options.workers;
  server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server.set_socket_options([owner](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    owner->listening_socket = socket;
  });
  server.set_payload_max_length(owner->options.max_body);
  server.set_write_timeout(owner->options.write_timeout_seconds, 0);
  server.set_pre_routing_handler(
      [owner](const httplib::Request& request, httplib::Response& response) {
        try {
          const RequestView view(request, false);
          KgReply reply{};
          if (!owner->handlers.pre_route(owner->handlers.context, &view.request, &reply)) {
            return httplib::Server::HandlerResponse::Unhandled;
          }
          copy_reply(owner, reply, response);
        } catch (...) {
          answer_failure(response);
        }
        return httplib::Server::HandlerResponse::Handled;
      });
  // Every POST path comes back here once its body is read; pre_route has
  // already refused the others.
  server.Post(".*", [owner](const httplib::Request& request, httplib::Response& response) {
    try {
      const RequestView view(request, true);
      KgReply reply{};
      owner->handlers.handle(owner->handlers.context, &view.request, &reply);
      copy_reply(owner, reply, response);
    } catch (...) {
      answer_failure(response);
    }
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [owner](const httplib::Request&, httplib::Response& response) {
        if (response.status != 413 || !response.body.empty()) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.set_header("Content-Type", "text/plain; charset=utf-8");
        response.body = owner->body_limit_text;
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_logger([owner](const httplib::Request& request, const httplib::Response& response) {
    try {
      const std::string line =
          request.method + " " + request.path + " " + std::to_string(response.status);
      owner->handlers.log(owner->handlers.context, text_of(line));
    } catch (...) {
    }
  });
}

}  // namespace

KAVRIK_MODULE_EXPORT KgServer* kavrik_http_bind(const KgHandlers* handlers,
                                                const KgServerOptions* options, unsigned short port,
                                                unsigned short* bound_port, char* error,
                                                size_t error_size) {
  try {
    auto owner = std::make_unique<KgServer>();
    owner->handlers = *handlers;
    owner->options = *options;
    owner->body_limit_text.assign(options->body_limit_text.data, options->body_limit_text.size);
    install(owner.get());
    errno = 0;
    int bound = port;
    if (port == 0) {
      bound = owner->server.bind_to_any_port("127.0.0.1");
    } else if (!owner->server.bind_to_port("127.0.0.1", port)) {
      bound = -1;
    }
    // The library listens with a queue of 5: a few clients that connect at
    // once overflow it, and the system drops their connection requests
    // until a retry a second later. Listening again sets the queue's length.
    if (bound > 0 && ::listen(owner->listening_socket, options->listen_backlog) != 0) bound = -1;
    if (bound <= 0) {
      const int reason = errno;
      const std::string text = reason != 0 ? std::strerror(reason) : "the address cannot be bound";
      std::snprintf(error, error_size, "%s", text.c_str());
      return nullptr;
    }
    *bound_port = static_cast<unsigned short>(bound);
    return owner.release();
  } catch (const std::exception& failure) {
    std::snprintf(error, error_size, "%s", failure.what());
    return nullptr;
  } catch (...) {
    std::snprintf(error, error_size, "the server could not be set up");
    return nullptr;
  }
}

KAVRIK_MODULE_EXPORT int kavrik_http_listen(KgServer* server) {
  try {
    return server->server.listen_after_bind() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

KAVRIK_MODULE_EXPORT int kavrik_http_running(KgServer* server) {
  return server->server.is_running() ? 1 : 0;
}

KAVRIK_MODULE_EXPORT void kavrik_http_stop(KgServer* server) { server->server.stop(); }

KAVRIK_MODULE_EXPORT void kavrik_http_free(KgServer* server) { delete server; }
