#include <algorithm>
#include <thread>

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

// The time left, for the HTTP client's timers: at least a millisecond, and
// at most thirty days, so that a deadline of "never" (the time point's
// maximum) does not overflow the client's own arithmetic.
std::chrono::milliseconds left_until(McpDeadline deadline) {
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 30);
  const auto now = steady_clock::now();
  if (deadline - now >= kLongest) return kLongest;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  return std::max(left, std::chrono::milliseconds(1));
}

// Reads an event stream as it arrives: each event's data lines joined; events
// without data (the priming event a server sends first) are skipped. The
// stream's last event id and its reconnection delay are kept for a resume.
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
      const std::size_t colon = line.find(':');
      const std::string_view field = line.substr(0, colon);
      std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (field == "id" && value.find('\0') == std::string_view::npos) {
        last_event_id_ = std::string(value);
      } else if (field == "retry") {
        read_retry(value);
      } else if (field == "data") {
        if (has_data_) data_.push_back('\n');
        data_.append(value);
        has_data_ = true;
      }
    }
    buffer_.erase(0, start);
  }

  std::size_t pending() const { return buffer_.size() + data_.size(); }
  const std::optional<std::string>& last_event_id() const { return last_event_id_; }
  std::optional<std::chrono::milliseconds> retry() const { return retry_; }

 private:
  void read_retry(std::string_view value) {
    if (value.empty() || value.size() > 9) return;
    long long ms = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return;
      ms = ms * 10 + (c - '0');
    }
    retry_ = std::chrono::milliseconds(ms);
  }

  std::string buffer_;
  std::string data_;
  bool has_data_ = false;
  std::optional<std::string> last_event_id_;
  std::optional<std::chrono::milliseconds> retry_;
};

// The bytes a header value may carry as they are; anything else goes as
// "=?base64?...?=".
bool plain_header_value(std::string_view value) {
  if (value.empty() || value.front() == ' ' || value.back() == ' ') return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F;
  });
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

// The body field that a request's "Mcp-Name" header repeats, if any.
const char* name_field(std::string_view method) {
  if (method == "tools/call" || method == "prompts/get") return "name";
  if (method == "resources/read") return "uri";
  if (method == "tasks/get" || method == "tasks/update" || method == "tasks/cancel") {
    return "taskId";
  }
  return nullptr;
}

// Revisions from this one on name each request's method (and what it acts
// on) in headers of its own.
constexpr std::string_view kFirstHeaderRevision = "2026-07-28";

// When a server ends an event stream before the answer came, the stream is
// resumed after the delay it asked for, or after this one.
constexpr std::chrono::milliseconds kDefaultRetry{1000};
// Resumes in a row that bring no event before the stream counts as closed.
constexpr int kMaxIdleResumes = 3;
// The shortest wait before a resume, whatever the server asks: a server that
// ends every stream at once with a new event id and "retry: 0" would
// otherwise be asked again in a tight loop until the call's deadline.
constexpr std::chrono::milliseconds kLeastRetry{100};

// Where an event stream that ended early goes on. At namespace scope so that
// its default member initializers are usable inside the transport class.
struct Resume {
  std::string last_event_id;
  std::chrono::milliseconds retry{kDefaultRetry};
  std::chrono::steady_clock::time_point ended;
  int idle = 0;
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
    add_message_headers(message, request.headers);
    request.body = message.dump();
    resume_.reset();
    return exchange(request, deadline, sink);
  }

  tl::expected<void, McpFailure> receive(McpDeadline deadline,
                                         const McpMessageSink& sink) override {
    // The answer comes with the POST that asked for it; when the server
    // ended that event stream first, the stream is resumed with a GET that
    // names the last event seen. Without an event id there is nothing to
    // resume.
    if (closed_ || !resume_ || resume_->idle >= kMaxIdleResumes) {
      return tl::unexpected(McpFailure{McpFailure::Kind::Error, "Transport closed"});
    }
    const auto wake = resume_->ended + resume_->retry;
    if (wake >= deadline) {
      std::this_thread::sleep_until(deadline);
      return tl::unexpected(McpFailure::expired());
    }
    std::this_thread::sleep_until(wake);
    HttpRequest request = make_request("GET", deadline);
    request.headers.push_back({"Accept", "text/event-stream"});
    request.headers.push_back({"Last-Event-ID", resume_->last_event_id});
    Resume before = *resume_;
    auto result = exchange(request, deadline, sink);
    if (result && resume_ && resume_->last_event_id == before.last_event_id) {
      resume_->idle = before.idle + 1;
    }
    return result;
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
  // Sends the request and hands what the answer carries to the sink.
  // A resumed stream stays open for later messages: it is left once it
  // brought an answer.
  tl::expected<void, McpFailure> exchange(const HttpRequest& request, McpDeadline deadline,
                                          const McpMessageSink& sink) {
    const bool until_answer = request.method == "GET";
    bool answered = false;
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
      events.feed(chunk, [&](const std::string& data) {
        if (deliver(data, sink, bad_message) && until_answer) answered = true;
      });
      return !answered && events.pending() <= max_message_bytes_;
    };
    HttpClient client(client_options(deadline));
    auto answer = client.send_streamed(request, handlers);
    if (event_stream) {
      if (events.last_event_id()) {
        if (!resume_) resume_.emplace();
        resume_->last_event_id = *events.last_event_id();
      }
      if (resume_) {
        if (events.retry()) resume_->retry = std::max(*events.retry(), kLeastRetry);
        resume_->ended = steady_clock::now();
      }
    }
    if (answered) return {};
    if (!answer) {
      // Every time-out of the client is the call's deadline: the deadline
      // decides, whichever timer fired first.
      if (answer.error().is_timeout() || steady_clock::now() >= deadline) {
        return tl::unexpected(McpFailure::expired());
      }
      return tl::unexpected(McpFailure{
          McpFailure::Kind::Error, fmt::format("Transport send error: {}", answer.error().text)});
    }
    if (!answer->is_success()) {
      resume_.reset();
      std::string shown = body.substr(0, kMcpErrorBodyChars);
      return tl::unexpected(McpFailure{
          McpFailure::Kind::Error, fmt::format("Transport send error: HTTP status {}{}{}", status,
                                               shown.empty() ? "" : ": ", shown)});
    }
    if (!event_stream && !body.empty()) (void)deliver(body, sink, bad_message);
    if (bad_message) {
      return tl::unexpected(McpFailure{McpFailure::Kind::Error,
                                       fmt::format("Transport send error: {}", *bad_message)});
    }
    return {};
  }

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

  // "Mcp-Method", and "Mcp-Name" for the methods that act on something
  // named, as the later revisions want them.
  void add_message_headers(const base::Json& message, std::vector<HttpHeader>& headers) const {
    if (version_.empty() || version_ < kFirstHeaderRevision || !message.is_object()) return;
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    const std::string& name = method->get_ref<const std::string&>();
    headers.push_back({"Mcp-Method", name});
    const char* field = name_field(name);
    auto params = message.find("params");
    if (field == nullptr || params == message.end() || !params->is_object()) return;
    auto value = params->find(field);
    if (value == params->end() || !value->is_string()) return;
    const std::string& text = value->get_ref<const std::string&>();
    headers.push_back(
        {"Mcp-Name", plain_header_value(text) ? text : "=?base64?" + base64(text) + "?="});
  }

  // Hands the message on; true when it answers a request.
  static bool deliver(const std::string& text, const McpMessageSink& sink,
                      std::optional<std::string>& bad_message) {
    try {
      base::Json message = base::parseJson(text);
      const bool answer =
          message.is_object() && message.contains("id") && !message.contains("method");
      sink(std::move(message));
      return answer;
    } catch (const base::JsonError& error) {
      if (!bad_message)
        bad_message = fmt::format("the server sent no JSON message ({})", error.what());
    }
    return false;
  }

  std::string url_;
  std::vector<HttpHeader> headers_;
  std::size_t max_message_bytes_;
  std::optional<std::string> session_id_;
  std::string version_;
  std::optional<Resume> resume_;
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
