/*
 * Decides whether a model server is ready and starts Ollama when it is the chosen backend and does
 * not answer. ensure_engine_ready picks the route: a local or cloud backend is never started here,
 * while Ollama goes through start_ollama unless starting is switched off. start_ollama probes
 * first, spawns a process only when nothing listens at the address, then polls until the server
 * answers, its own child ends or the time is up. engine_reachable wants a 2xx answer over HTTP,
 * address_listening only an accepted connection. start_ollama and child_running share the child
 * handle under a mutex.
 */
#include "kavrik_conversation/ollama/ollama_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <thread>

#include <curl/curl.h>

#include "base/text.h"
#include "http/plain_http_probe.h"
#include "kavrik_conversation/chat/fresh_run_loop.h"
#include "kavrik_conversation/config/backend_choice.h"
#include "kavrik_conversation/config/env_value.h"
#include "kavrik_conversation/config/ollama_base_url.h"
#include "kavrik_conversation/http/curl_library.h"
#include "kavrik_conversation/http/http_client.h"
#include "kavrik_conversation/openai/openai_backend.h"
#include "kavrik_conversation/openai/openai_models.h"

namespace kavrik {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

bool is_regular_file(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_regular_file(path, ignored);
}

struct HostPort {
  std::string host;
  std::string port;
};

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

// Host and port of a URL (a plain http:// one read here, any other through
// libcurl's parser); none when it has no host or no known port.
std::optional<HostPort> host_and_port(std::string_view url) {
  if (const auto target = detail::plain_http_target(base::trim(url))) {
    return HostPort{target->host, std::to_string(target->port)};
  }
  // Without libcurl no URL is readable; the request that needs it reports why.
  const base::Result<const detail::CurlLibrary*> library = detail::try_curl();
  if (!library) return std::nullopt;
  const detail::CurlLibrary& curl = **library;
  CURLU* handle = curl.url_new();
  if (handle == nullptr) {
    return std::nullopt;
  }
  std::optional<HostPort> result;
  const std::string text(base::trim(url));
  char* host = nullptr;
  char* scheme = nullptr;
  char* port = nullptr;
  if (curl.url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
      curl.url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl.url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    std::string port_text;
    if (curl.url_get(handle, CURLUPART_PORT, &port, 0) == CURLUE_OK) {
      port_text = port;
    } else if (const int known = default_port(scheme); known != 0) {
      port_text = std::to_string(known);
    }
    std::string host_text = host;
    // An IPv6 literal comes back in brackets.
    if (host_text.size() > 2 && host_text.front() == '[' && host_text.back() == ']') {
      // getaddrinfo takes the bare address, so [::1] becomes ::1.
      host_text = host_text.substr(1, host_text.size() - 2);
    }
    if (!port_text.empty() && !host_text.empty()) {
      result = HostPort{host_text, port_text};
    }
  }
  curl.text_free(host);
  curl.text_free(scheme);
  curl.text_free(port);
  curl.url_cleanup(handle);
  return result;
}

// The socket is non-blocking, so connect may return at once with EINPROGRESS; poll then waits up
// to the timeout for it to become writable.
bool connect_within(const addrinfo& address, milliseconds timeout) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) {
    return false;
  }
  const UniqueFd socket(fd);
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    return true;
  }
  if (errno != EINPROGRESS) {
    return false;
  }
  pollfd entry{fd, POLLOUT, 0};
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) {
    return false;
  }
  // Writable means finished, not connected: a refused connection wakes poll too, and SO_ERROR
  // tells the two apart. Zero means connected.
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// A variable set to the empty text counts as unset.
std::optional<std::string> env_text(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  return value;
}

// Sleeps for the span, or less when the deadline comes first.
void pause_until(SteadyClock::time_point deadline, milliseconds span) {
  const auto now = SteadyClock::now();
  if (now < deadline) {
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(span, deadline - now));
  }
}

// The readiness check through libcurl: the servers the plain probe does not
// take (https, host names, proxies) and redirects.
bool reachable_through_curl(const std::string& url, milliseconds timeout) {
  return run_on_fresh_run_loop([url, timeout](base::RunLoop&) {
    HttpClientOptions options;
    options.total_timeout = timeout;
    auto client = HttpClient::make(options);
    if (!client) {
      return false;
    }
    HttpRequest request;
    request.url = url;
    // Only the status counts: reading stops at the first piece of the
    // body, however long the model list is.
    std::optional<std::uint16_t> status;
    HttpStreamHandlers handlers;
    // The status is noted when the head arrives, because on_chunk ends the transfer by returning
    // false. The result of the send is therefore dropped; without a head, status stays empty and
    // the server counts as unreachable.
    handlers.on_head = [&](const HttpResponseHead& head) { status = head.status; };
    handlers.on_chunk = [](std::string_view) { return false; };
    (void)(*client)->send_streamed(request, handlers);
    return status.has_value() && *status >= 200 && *status <= 299;
  });
}

}  // namespace

OllamaServer OllamaServer::from_config(const EnvLookup& env, const Config& config) {
  OllamaServer server;
  server.base_url = ollama_base_url(env, config.ollama_host);
  server.ollama_exe = config.ollama_exe;
  server.ollama_env = config.ollama_env;
  server.env = env;
  return server;
}

// Any status from 200 to 299 counts as ready; the body is not parsed. The plain probe serves URLs
// that plain_http_target can read and no proxy applies to; the others go through libcurl with the
// full timeout.
bool engine_reachable(std::string_view base_url, milliseconds timeout, const EnvLookup& env) {
  const std::string url = without_trailing_slashes(base_url) + "/api/tags";
  const auto started = SteadyClock::now();
  const auto target = detail::plain_http_target(url);
  if (!target || detail::proxy_applies(*target, env)) {
    return reachable_through_curl(url, timeout);
  }
  const auto head = detail::probe_http_head(*target, timeout);
  if (!head) {
    return false;
  }
  if (!detail::is_followed_redirect(head->status) || !head->has_location) {
    return head->status >= 200 && head->status <= 299;
  }
  // Redirects are libcurl's to follow, with what is left of the time.
  const auto left =
      std::chrono::duration_cast<milliseconds>(started + timeout - SteadyClock::now());
  // Both requests share one budget: with 2000 ms and a redirect after 300 ms, libcurl gets 1700
  // ms. With nothing left the answer is false, so a zero or negative timeout is not passed on.
  return left.count() > 0 && reachable_through_curl(url, left);
}

// Succeeds for any program that accepts the TCP connection, also one that does not speak HTTP.
// start_ollama relies on this to avoid spawning a server for an address already taken.
bool address_listening(std::string_view base_url, milliseconds timeout) {
  const auto target = host_and_port(base_url);
  if (!target) {
    return false;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(target->host.c_str(), target->port.c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    return false;
  }
  const bool listening = connect_within(*found, timeout);
  ::freeaddrinfo(found);
  return listening;
}

// The first regular file wins, in this order: OLLAMA_BIN, the configured path, the PATH entries,
// the fixed install places. A setting that names no file is passed over without a report. If
// nothing is found, the bare name is returned and the spawn has to cope with it.
std::string find_ollama_executable(const OllamaServer& server) {
  if (auto bin = server.env("OLLAMA_BIN")) {
    const std::string trimmed(base::trim(*bin));
    if (is_regular_file(trimmed)) {
      return trimmed;
    }
  }
  if (const std::string configured(base::trim(server.ollama_exe)); is_regular_file(configured)) {
    return configured;
  }
  if (auto path = env_text(server.env, "PATH")) {
    std::string_view rest = *path;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string entry(rest.substr(0, colon));
      const std::string candidate = (std::filesystem::path(entry) / "ollama").string();
      // An empty PATH entry is skipped, as it would otherwise test for ollama in the current
      // directory. For /a::/b the files tried are /a/ollama and /b/ollama.
      if (!entry.empty() && is_regular_file(candidate)) {
        return candidate;
      }
      if (colon == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(colon + 1);
    }
  }
  std::vector<std::string> places;
  if (auto local = env_text(server.env, "LOCALAPPDATA")) {
    places.push_back(
        (std::filesystem::path(*local) / "Programs" / "Ollama" / "ollama.exe").string());
  }
  places.insert(places.end(),
                {"C:\\Program Files\\Ollama\\ollama.exe", "/usr/local/bin/ollama",
                 "/opt/homebrew/bin/ollama", "/Applications/Ollama.app/Contents/Resources/ollama"});
  for (const std::string& place : places) {
    if (is_regular_file(place)) {
      return place;
    }
  }
  return "ollama";
}

bool start_ollama(OllamaServer& server, milliseconds wait) {
  if (engine_reachable(server.base_url, server.waits.first_probe, server.env)) {
    return true;
  }
  // Whether the server that is to answer is the one started here: once it
  // has ended (or never started), nothing is coming and the wait ends.
  bool ours = false;
  // What already listens may be an Ollama still loading, so nothing is spawned then; ours stays
  // false and the loop below can wait the full time for it.
  if (!address_listening(server.base_url, server.waits.listener_probe)) {
    SpawnSpec spec;
    spec.program = find_ollama_executable(server);
    spec.args = {"serve"};
    spec.base_env = server.base_env;
    spec.env_remove = {"KAVRIK_API_KEY", "KAVRIK_CLOUD_API_KEY"};
    spec.env_set.assign(server.ollama_env.begin(), server.ollama_env.end());
    spec.stdin_mode = StdinMode::Null;
    spec.stdout_mode = OutputMode::Null;
    spec.stderr_mode = OutputMode::Null;
    // For /opt/x/ollama this is /opt/x; the bare name has no parent and gives an empty workdir.
    spec.workdir = std::filesystem::path(spec.program).parent_path().string();
    // Ctrl-C in a terminal goes to the foreground process group, so a group of its own keeps that
    // signal from the server.
    spec.new_process_group = true;
    auto started = ChildProcess::spawn(spec);
    if (!started) {
      // The spawn failed, but another process may have brought a server up meanwhile, so one last
      // probe decides.
      return engine_reachable(server.base_url, server.waits.probe, server.env);
    }
    ours = true;
    {
      std::optional<ChildProcess> previous;
      {
        // The lock covers only the exchange of handles; the old one is released after the mutex is
        // free again.
        std::lock_guard lock(server.child->mutex);
        previous = std::exchange(server.child->child, std::move(*started));
      }
      // An earlier handle is let go, not stopped.
      if (previous) {
        std::move(*previous).release_to_background();
      }
    }
  }
  const auto start = SteadyClock::now();
  while (true) {
    if (SteadyClock::now() - start >= wait) {
      return false;
    }
    // Read before the probe, so that a child found ended still gets one probe after its end:
    // another server may have taken the port first. Asking afterwards could end the wait without
    // that last look.
    const bool gone = ours && !child_running(server);
    if (engine_reachable(server.base_url, server.waits.probe, server.env)) {
      return true;
    }
    if (gone) {
      return false;
    }
    pause_until(start + wait, server.waits.poll_interval);
  }
}

// Only a successful try_wait without an exit state means running; a failed one counts as ended.
// The handle is then dropped, so later calls return false at once. Takes the child mutex, so the
// caller must not hold it.
bool child_running(OllamaServer& server) {
  std::lock_guard lock(server.child->mutex);
  std::optional<ChildProcess>& child = server.child->child;
  if (!child) {
    return false;
  }
  auto state = child->try_wait();
  if (state && !*state) {
    return true;
  }
  child.reset();
  return false;
}

// False means one thing, a failed Ollama start. An unusable choice or a server that does not
// answer under the other routes still gives true, at most with a warning on out.
bool ensure_engine_ready(const EnvLookup& env, const Config& config, std::ostream& out) {
  // A choice that cannot be used is reported by whoever builds the agent;
  // probing or starting an engine for it would only add a misleading word.
  if (check_backend_choice(env, config)) return true;
  if (auto local = local_backend_config(env, config)) {
    const auto ready =
        openai_models_reachable_blocking(local->base_url, local->api_key, std::chrono::seconds(3));
    // A missing answer is not the same as a negative one: the warning needs a definite false.
    if (ready && !*ready) {
      out << "⚠️ " << local->label << " not ready at " << url_for_display(local->base_url)
          << " — start it first, then retry.\n";
    }
    return true;
  }
  if (cloud_backend_config(env, config)) {
    return true;
  }
  OllamaServer server = OllamaServer::from_config(env, config);
  if (config.no_start_engine) {
    if (!engine_reachable(server.base_url, std::chrono::seconds(2), env)) {
      out << "⚠️ Ollama not answering at " << url_for_display(server.base_url)
          << "; not starting it (--no-start-engine).\n";
    }
    return true;
  }
  // The caller reports a failed start, once, as its error.
  if (!start_ollama(server, std::chrono::seconds(25))) return false;
  // The record goes here; a server started by it keeps running.
  return true;
}

}  // namespace kavrik
