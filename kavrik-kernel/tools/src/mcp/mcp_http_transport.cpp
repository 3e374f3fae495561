#include <algorithm>

#include <fmt/format.h>

#include "kavrik_conversation/http/http_client.h"
#include "mcp/mcp_transport.h"

namespace kavrik::detail {
namespace {

using std::chrono::steady_clock;

// How much of an error answer's body is kept for the message.
constexpr std::size_t kMcpErrorBodyChars = 300;

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

std::chrono::milliseconds left_until(McpDeadline deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

// Reads an event stream as it arrives: each event's data lines joined; events
// without data (the priming event a server sends first) are skipped.
class EventStreamReader {
 public:
  template <typename F>
  void feed(std::string_view chunk, F&& on_data) {
    buffer_.append(chunk);
    std::size_t start = 0;
    while (true) {
      const std::size_t end = buffer_.find('\n', start);
      if (end == std::string::npos) break;
      std::string_view line(buffer_.data() + start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) {
        if (has_data_ && !data_.empty()) on_data(data_);
        data_.clear();
        has_data_ = false;
        continue;
      }
      if (line.substr(0, 5) != "data:") continue;
      line.remove_prefix(5);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (has_data_) data_.push_back('\n');
      data_.append(line);
      has_data_ = true;
    }
    buffer_.erase(0, start);
  }

  std::size_t pending() const { return buffer_.size() + data_.size(); }

 private:
  std::string buffer_;
  std::string data_;
  bool has_data_ = false;
};

class HttpMcpTransport final : public McpTransport {
 public:
  HttpMcpTransport(std::string url, std::vector<HttpHeader> headers, std::size_t max_message_bytes)
      : url_(std::move(url)), headers_(std::move(headers)), max_message_bytes_(max_message_bytes) {}
  ~HttpMcpTransport() override { close(steady_clock::now() + std::chrono::seconds(2)); }

  tl::expected<void, McpFailure> send(const base::Json& message, McpDeadline deadline,
                                      const McpMessageSink& sink) override {
    if (closed_) return tl::unexpected(McpFailure{McpFailure::Kind::Error, "Transport closed"});
    if (steady_clock::now() >= deadline) return tl::unexpected(McpFailure::expired());
    HttpRequest request = make_request("POST", deadline);
    request.headers.push_back({"Content-Type", "application/json"});
    request.headers.push_back({"Accept", "application/json, text/event-stream"});
    request.body = message.dump();

    std::uint16_t status = 0;
    bool event_stream = false;
    std::string body;
    EventStreamReader events;
    std::optional<std::string> bad_message;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpResponseHead& head) {
      status = head.status;
      if (auto type = head.header("Content-Type")) {
        event_stream = type->find("text/event-stream") != std::string_view::npos;
      }
      if (auto session = head.header("Mcp-Session-Id"); session && head.is_success()) {
        session_id_ = std::string(*session);
      }
    };
    handlers.on_chunk = [&](std::string_view chunk) {
      if (status < 200 || status > 299 || !event_stream) {
        body.append(chunk);
        return body.size() <= max_message_bytes_;
      }
      events.feed(chunk, [&](const std::string& data) { deliver(data, sink, bad_message); });
      return events.pending() <= max_message_bytes_;
    };
    HttpClient client(client_options(deadline));
    auto answer = client.send_streamed(request, handlers);
    if (!answer) {
      if (steady_clock::now() >= deadline) return tl::unexpected(McpFailure::expired());
      return tl::unexpected(McpFailure{
          McpFailure::Kind::Error, fmt::format("Transport send error: {}", answer.error().text)});
    }
    if (!answer->is_success()) {
      std::string shown = body.substr(0, kMcpErrorBodyChars);
      return tl::unexpected(McpFailure{
          McpFailure::Kind::Error, fmt::format("Transport send error: HTTP status {}{}{}", status,
                                               shown.empty() ? "" : ": ", shown)});
    }
    if (!event_stream && !body.empty()) deliver(body, sink, bad_message);
    if (bad_message) {
      return tl::unexpected(McpFailure{McpFailure::Kind::Error,
                                       fmt::format("Transport send error: {}", *bad_message)});
    }
    return {};
  }

  tl::expected<void, McpFailure> receive(McpDeadline, const McpMessageSink&) override {
    // Every answer comes with the POST that asked for it; when it did not,
    // none will.
    return tl::unexpected(McpFailure{McpFailure::Kind::Error, "Transport closed"});
  }

  void set_protocol_version(const std::string& version) override { version_ = version; }

  void close(McpDeadline deadline) override {
    if (closed_) return;
    closed_ = true;
    if (!session_id_ || steady_clock::now() >= deadline) return;
    HttpClient client(client_options(deadline));
    (void)client.send(make_request("DELETE", deadline));
  }

 private:
  HttpClientOptions client_options(McpDeadline deadline) const {
    HttpClientOptions options;
    options.connect_timeout = left_until(deadline);
    options.total_timeout = left_until(deadline);
    return options;
  }

  HttpRequest make_request(const char* method, McpDeadline) const {
    HttpRequest request;
    request.method = method;
    request.url = url_;
    request.headers = headers_;
    request.max_body_bytes = max_message_bytes_;
    if (session_id_) request.headers.push_back({"Mcp-Session-Id", *session_id_});
    if (!version_.empty()) request.headers.push_back({"MCP-Protocol-Version", version_});
    return request;
  }

  static void deliver(const std::string& text, const McpMessageSink& sink,
                      std::optional<std::string>& bad_message) {
    try {
      sink(base::parseJson(text));
    } catch (const base::JsonError& error) {
      if (!bad_message)
        bad_message = fmt::format("the server sent no JSON message ({})", error.what());
    }
  }

  std::string url_;
  std::vector<HttpHeader> headers_;
  std::size_t max_message_bytes_;
  std::optional<std::string> session_id_;
  std::string version_;
  bool closed_ = false;
};

}  // namespace

std::optional<std::string> mcp_header_problem(const std::string& name, const std::string& value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
      })) {
    return "invalid HTTP header name";
  }
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return "failed to parse header value";
  }
  return std::nullopt;
}

tl::expected<std::unique_ptr<McpTransport>, std::string> open_http_transport(
    const ServerConfig& entry, std::size_t max_message_bytes) {
  std::vector<HttpHeader> headers;
  for (const auto& [name, value] : entry.headers) {
    if (auto problem = mcp_header_problem(name, value)) {
      return tl::unexpected(fmt::format("header {}: {}", name, *problem));
    }
    // The transport sets these itself.
    if (ascii_iequals(name, "Content-Type") || ascii_iequals(name, "Accept")) continue;
    headers.push_back({name, value});
  }
  return std::make_unique<HttpMcpTransport>(*entry.url, std::move(headers), max_message_bytes);
}

}  // namespace kavrik::detail
