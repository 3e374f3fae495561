#pragma once
// ApiServer: the local web API served over HTTP on 127.0.0.1 only. Before
// any handler runs, a request must name the server itself: its Host header
// is "127.0.0.1:PORT" or "localhost:PORT" and an Origin header, when
// present, is "http://127.0.0.1:PORT" or "http://localhost:PORT"; anything
// else gets 403 {"error":"forbidden"} (another site's page, or a name that
// was rebound to this address). A body is read only when its route takes
// one and its Content-Type says what the route reads; bodies are limited to
// 32 MiB (413). Event streams are capped (503 beyond) and the server runs
// more workers than the cap.
//
// The HTTP server library lives in a module of its own (libkavrik_http.so
// beside the program), opened only here, so that no other command's start
// loads it.
//
// Threading: bind on one thread; serve() blocks its caller until stop(),
// which may come from any thread. Requests run on the server's workers.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "kavrik_general/api/api_router.h"
#include "kavrik_general/api/api_state.h"

namespace kavrik::general {

// The HTTP module beside the running program.
std::filesystem::path default_http_module();

class ApiServer {
 public:
  // Opens the HTTP module and binds 127.0.0.1:port (0: a port the system
  // chooses). Fails with the system's reason ("Address already in use")
  // when the port cannot be had, or the loader's text when the module
  // cannot be opened.
  static tl::expected<std::unique_ptr<ApiServer>, std::string> bind(
      std::shared_ptr<ApiState> state, std::uint16_t port,
      const std::filesystem::path& http_module = default_http_module(),
      ApiRouter router = build_api_router());

  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;
  // Stops serving and waits for the workers.
  ~ApiServer();

  // The bound port.
  std::uint16_t port() const;
  const std::shared_ptr<ApiState>& state() const;

  // Serves until stop(); false when serving failed.
  bool serve();
  // serve() on a thread of the server's own (tests).
  void start();
  // Ends every open event stream and stops serving.
  void stop();

 private:
  struct Impl;
  explicit ApiServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The address line of the serve command.
std::string serve_address_line(std::uint16_t port);

}  // namespace kavrik::general
