/*
 * Runs one HTTP exchange through libcurl's multi interface on the calling thread. Hop::run creates
 * the handles, configure sets the options, and drive loops over perform, the limit checks,
 * delivery and a short poll. The libcurl callbacks only write to the shared TransferState; drive
 * reads it and calls the user's handlers from outside libcurl. The head is delivered once and
 * before any body bytes. A redirect that is to be followed ends the hop early and returns its
 * target, leaving the next request to the caller.
 */
#include "http/http_transfer.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "kavrik_conversation/http/curl_handles.h"

namespace kavrik::detail {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The time on the options' clock, or the system's.
Clock::time_point steady_now(const base::Clock* clock) {
  return clock != nullptr ? clock->steadyNow() : Clock::now();
}

// How long one wait for socket activity lasts at most: the cancel flag and
// the read time-out are looked at this often.
constexpr milliseconds kPollSlice{20};

// Filled by libcurl's callbacks, which only record and never call out.
struct TransferState {
  const CurlLibrary* curl = nullptr;
  CURL* easy = nullptr;
  // The most body bytes this hop accepts, taken from the request.
  std::size_t max_body = 0;
  // Header lines of the answer being read; reset by each new status line.
  std::vector<HttpHeader> headers;
  // True once the blank line after a final status has been read; from then on drive may take the
  // head.
  bool head_complete = false;
  long status = 0;
  // Body bytes received but not yet handed out.
  std::string pending;
  // Counts everything accepted so far, including what was already handed out, so emptying pending
  // does not widen the limit.
  std::size_t body_bytes = 0;
  // This flag and failed_alloc keep the reason why a callback stopped the transfer. libcurl itself
  // reports just a failed write, so transfer_error looks at them first.
  bool too_large = false;
  bool failed_alloc = false;
  // Set once the hop ends early on a redirect: later bytes are dropped.
  bool discard_body = false;
  // Moved on by header bytes, body bytes and upload progress; the read time-out is measured from
  // it.
  Clock::time_point last_activity;
  curl_off_t uploaded = 0;
  // May be null (the system clock).
  const base::Clock* clock = nullptr;
};

void add_header_line(TransferState& state, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  // The blank line closes a header block. Only now is it decided whether the block was the final
  // answer.
  if (line.empty()) {
    long code = 0;
    state.curl->easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &code);
    // Interim answers (100 Continue) and a proxy's CONNECT answer are not
    // the head we wait for.
    if (code >= 200) {
      state.status = code;
      state.head_complete = true;
    }
    return;
  }
  // A status line opens a new block, so headers gathered from an interim answer don't end up in
  // the real head.
  if (line.starts_with("HTTP/")) {
    state.headers.clear();
    state.head_complete = false;
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) {
    return;
  }
  std::string_view value = line.substr(colon + 1);
  // Removes the optional blanks after the colon: "A:  b" is stored as "b".
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
    value.remove_prefix(1);
  }
  state.headers.push_back(HttpHeader{std::string(line.substr(0, colon)), std::string(value)});
}

// libcurl is C code that an exception must not pass through, so failures are caught here and noted
// in the state. Returning fewer bytes than were given makes libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& state = *static_cast<TransferState*>(user);
  state.last_activity = steady_now(state.clock);
  try {
    add_header_line(state, std::string_view(data, size * count));
  } catch (...) {
    state.failed_alloc = true;
    return 0;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& state = *static_cast<TransferState*>(user);
  const std::size_t length = size * count;
  state.last_activity = steady_now(state.clock);
  // Reports the bytes as taken, so that dropping them does not look like an error to libcurl.
  if (state.discard_body) {
    return length;
  }
  // Compares with the room that is left, which avoids an overflowing sum; std::min keeps the
  // subtraction from going below zero. With a limit of 10 and 8 bytes taken, 2 are left, so a
  // chunk of 3 is refused whole.
  if (length > state.max_body - std::min(state.max_body, state.body_bytes)) {
    state.too_large = true;
    return 0;
  }
  try {
    state.pending.append(data, length);
  } catch (...) {
    state.failed_alloc = true;
    return 0;
  }
  state.body_bytes += length;
  return length;
}

// Counts sent bytes as activity, so a long upload does not run into the read time-out. libcurl
// also calls this when nothing has moved, hence the comparison. Returning 0 lets the transfer go
// on.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) noexcept {
  auto& state = *static_cast<TransferState*>(user);
  if (uploaded != state.uploaded) {
    state.uploaded = uploaded;
    state.last_activity = steady_now(state.clock);
  }
  return 0;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

HttpError make_error(HttpErrorKind kind, std::string_view url, std::string_view detail,
                     std::string cause, bool head_received) {
  // Whether the head had arrived decides the wording: before it the request failed, after it the
  // body did.
  const char* what = head_received ? "error reading response body" : "error sending request";
  HttpError error;
  error.kind = kind;
  error.text = fmt::format("{} for url ({}): {}", what, url_for_display(url), detail);
  // An empty cause is replaced by the detail, so the field has text whenever the detail does.
  error.cause = cause.empty() ? std::string(detail) : std::move(cause);
  error.head_received = head_received;
  return error;
}

// Groups libcurl's codes into the kinds callers tell apart. Codes not listed, such as a broken
// connection in mid-transfer, become Transport.
HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpErrorKind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return HttpErrorKind::Tls;
    default:
      return HttpErrorKind::Transport;
  }
}

// One request and its answer, used for a single run(). It keeps references to its arguments, and
// libcurl keeps pointers to its members, so the arguments must outlive it and it must stay in
// place while the transfer runs.
class Hop {
 public:
  Hop(const HttpRequest& request, const HttpClientOptions& options,
      std::optional<SteadyTime> deadline, bool follow_redirect, const HttpStreamHandlers& handlers)
      : request_(request),
        options_(options),
        deadline_(deadline),
        follow_redirect_(follow_redirect),
        handlers_(handlers) {}

  HttpResult<HopOutcome> run();

 private:
  std::optional<HttpError> configure();
  HttpResult<HopOutcome> drive(CURLM* multi);
  // Looks at a complete head once: a redirect ends the hop, anything else
  // goes to on_head. Returns the outcome when the hop is over.
  std::optional<HopOutcome> take_head();
  std::optional<HttpError> hand_out_pending();
  std::optional<HttpError> check_limits();
  HttpError transfer_error(CURLcode code) const;
  std::string os_cause(HttpTimeout timeout) const;
  // An error of this hop; an empty cause stands for the detail.
  HttpError own_error(HttpErrorKind kind, std::string detail, HttpTimeout timeout,
                      std::string cause = {}) const;
  bool connected() const;
  // The answer's Location resolved against the request URL, if any.
  std::optional<std::string> resolve_location() const;

  const HttpRequest& request_;
  const HttpClientOptions& options_;
  // A fixed point in time and not a duration, because earlier hops may already have used up part
  // of the total.
  std::optional<SteadyTime> deadline_;
  bool follow_redirect_;
  const HttpStreamHandlers& handlers_;

  // Set by run() once the library is loaded.
  const CurlLibrary* curl_ = nullptr;
  CurlEasy easy_;
  CurlSlist header_list_;
  TransferState state_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  // Start of this hop; transfer_error uses it to work out whether the connect limit or the
  // deadline came first.
  Clock::time_point started_;
  // Keeps take_head from running twice, and holds back the body until the head is out.
  bool head_delivered_ = false;
  // Set just before the first chunk is passed on and copied into later errors, so a caller can
  // tell that part of the body was already delivered.
  bool body_started_ = false;
  HttpResponseHead head_;
};

// Puts the request and options on the easy handle; an error here means that nothing has been sent.
// libcurl copies the URL and user agent, but the header list, the body and the error buffer are
// used in place and must live until the transfer ends.
std::optional<HttpError> Hop::configure() {
  CURL* easy = easy_.get();
  for (const HttpHeader& header : request_.headers) {
    // A line break inside a header would start another header line on the wire, so the request is
    // refused.
    if (has_line_break(header.name) || has_line_break(header.value) || header.name.empty()) {
      return own_error(HttpErrorKind::InvalidRequest, "header name or value holds a line break",
                       HttpTimeout::None);
    }
    // libcurl reads "Name:" as an order to leave the header out; "Name;" is its way to send one
    // with an empty value.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    curl_slist* grown = curl_->slist_append(header_list_.get(), line.c_str());
    if (grown == nullptr) {
      return own_error(HttpErrorKind::Transport, "out of memory", HttpTimeout::None);
    }
    // slist_append returns the head of the list, usually the pointer already held. Releasing first
    // keeps reset from freeing the list it is about to take over. On failure above, the old list
    // is still owned and gets freed.
    header_list_.release();
    header_list_.reset(grown);
  }
  // A body waits for no "100 Continue".
  curl_slist* grown = curl_->slist_append(header_list_.get(), "Expect:");
  if (grown != nullptr) {
    header_list_.release();
    header_list_.reset(grown);
  }
  curl_->easy_setopt(easy, CURLOPT_URL, request_.url.c_str());
  curl_->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are left to the caller, which drops credentials and checks its limit between hops.
  curl_->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which would disturb other threads.
  curl_->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_->easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_->easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_->easy_setopt(easy, CURLOPT_HTTPHEADER, header_list_.get());
  curl_->easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_->easy_setopt(easy, CURLOPT_HEADERDATA, &state_);
  curl_->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_->easy_setopt(easy, CURLOPT_WRITEDATA, &state_);
  curl_->easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_->easy_setopt(easy, CURLOPT_XFERINFODATA, &state_);
  // Without this, libcurl never calls the progress callback and uploads would not count as
  // activity.
  curl_->easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  if (options_.connect_timeout) {
    // At least 1 ms, because libcurl takes 0 as a request for its default connect limit.
    curl_->easy_setopt(
        easy, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::max<long long>(1, options_.connect_timeout->count())));
  }
  if (deadline_) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(*deadline_ - steady_now(options_.clock));
    // The cast cuts off fractions, so 0.4 ms left counts as 0. That must end the hop here, since
    // libcurl reads a time-out of 0 as no limit at all.
    if (left.count() <= 0) {
      return own_error(HttpErrorKind::Timeout, "operation timed out (total timeout)",
                       HttpTimeout::Total);
    }
    curl_->easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  if (request_.method == "HEAD") {
    curl_->easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request_.method == "GET" && request_.body.empty()) {
    curl_->easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // The size is given explicitly, so a body may hold zero bytes. It is set before the data
    // pointer, and libcurl does not copy the data.
    curl_->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request_.body.size()));
    curl_->easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data());
    // Replaces just the method word: a PUT, or a GET with a body, is otherwise sent like a POST.
    if (request_.method != "POST") {
      curl_->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    }
  }
  return std::nullopt;
}

bool Hop::connected() const {
  curl_off_t connect_time = 0;
  curl_->easy_getinfo(easy_.get(), CURLINFO_CONNECT_TIME_T, &connect_time);
  // The connect time stays 0 until a connection is made; a header that has arrived proves one as
  // well.
  return connect_time > 0 || state_.head_complete || !state_.headers.empty();
}

HttpError Hop::own_error(HttpErrorKind kind, std::string detail, HttpTimeout timeout,
                         std::string cause) const {
  HttpError error = make_error(kind, request_.url, detail, std::move(cause), state_.head_complete);
  error.timeout = timeout;
  error.body_started = body_started_;
  return error;
}

HttpError Hop::transfer_error(CURLcode code) const {
  // The flags come before the code, as libcurl's own message would speak only of a failed write.
  if (state_.too_large) {
    return own_error(HttpErrorKind::BodyTooLarge,
                     fmt::format("response body larger than {} bytes", request_.max_body_bytes),
                     HttpTimeout::None);
  }
  if (state_.failed_alloc) {
    return own_error(HttpErrorKind::Transport, "out of memory", HttpTimeout::None);
  }
  // The buffer holds the more exact message when libcurl wrote one; the general text for the code
  // stands in otherwise.
  const std::string detail = error_buffer_[0] != '\0' ? error_buffer_ : curl_->easy_strerror(code);
  const HttpErrorKind kind = kind_of(code);
  HttpTimeout timeout = HttpTimeout::None;
  if (kind == HttpErrorKind::Timeout) {
    // Tells which limit could run out first. With a connect limit of 5 s and a deadline 3 s after
    // the start, a stalled connect is reported as Total; with a limit of 2 s it is reported as
    // Connect.
    const bool connect_limit_first =
        options_.connect_timeout &&
        (!deadline_ || started_ + *options_.connect_timeout <= *deadline_);
    timeout = !connected() && connect_limit_first ? HttpTimeout::Connect : HttpTimeout::Total;
  }
  return own_error(kind, detail, timeout, os_cause(timeout));
}

std::string Hop::os_cause(HttpTimeout timeout) const {
  // libcurl's own timer ends a connect that ran out of time: the errno it kept then is
  // incidental and its message names one of several code paths, so the cause is the
  // system's text for a timed-out connection, the same on every run.
  if (timeout == HttpTimeout::Connect) {
    return std::generic_category().message(ETIMEDOUT);
  }
  // Any other time-out has no system cause: the detail names it.
  if (timeout != HttpTimeout::None) {
    return {};
  }
  long os_error = 0;
  curl_->easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &os_error);
  return os_error != 0 ? std::generic_category().message(static_cast<int>(os_error))
                       : std::string();
}

// Gives an absolute URL, or nothing when the header is missing, empty or unreadable. take_head
// then treats the answer as an ordinary one.
std::optional<std::string> Hop::resolve_location() const {
  const auto location = head_.header("Location");
  if (!location || location->empty()) {
    return std::nullopt;
  }
  CurlUrl url(curl_->url_new());
  if (!url || curl_->url_set(url.get(), CURLUPART_URL, request_.url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // A relative reference is resolved against the URL already set.
  const std::string target(*location);
  if (curl_->url_set(url.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_->url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  CurlText owned(text);
  return std::string(owned.get());
}

std::optional<HopOutcome> Hop::take_head() {
  // Copied from the state, so head_ is complete for both ways out: the redirect outcome and the
  // on_head call.
  head_.status = static_cast<std::uint16_t>(state_.status);
  head_.headers = state_.headers;
  head_.url = url_for_display(request_.url);
  static constexpr long kRedirects[] = {301, 302, 303, 307, 308};
  const bool is_redirect = std::find(std::begin(kRedirects), std::end(kRedirects), state_.status) !=
                           std::end(kRedirects);
  const std::optional<std::string> location = is_redirect ? resolve_location() : std::nullopt;
  // Without permission to follow, or without a usable target, even a 302 goes to on_head with its
  // body.
  if (follow_redirect_ && location) {
    state_.discard_body = true;
    return HopOutcome{head_, *location};
  }
  head_delivered_ = true;
  if (handlers_.on_head) {
    handlers_.on_head(head_);
  }
  return std::nullopt;
}

std::optional<HttpError> Hop::hand_out_pending() {
  if (state_.pending.empty()) {
    return std::nullopt;
  }
  std::string chunk;
  // The swap empties pending before the handler runs, so the same bytes are not handed out twice.
  chunk.swap(state_.pending);
  body_started_ = true;
  // A handler that returns false ends the hop as Cancelled. With no handler set, the body is
  // dropped.
  if (handlers_.on_chunk && !handlers_.on_chunk(chunk)) {
    return own_error(HttpErrorKind::Cancelled, "request cancelled", HttpTimeout::None);
  }
  return std::nullopt;
}

// The order settles which error is reported when several apply: cancelling comes before the total
// time-out, and that before the read time-out.
std::optional<HttpError> Hop::check_limits() {
  if (request_.cancel && request_.cancel->load(std::memory_order_relaxed)) {
    return own_error(HttpErrorKind::Cancelled, "request cancelled", HttpTimeout::None);
  }
  const Clock::time_point now = steady_now(options_.clock);
  if (deadline_ && now >= *deadline_) {
    return own_error(HttpErrorKind::Timeout, "operation timed out (total timeout)",
                     HttpTimeout::Total);
  }
  if (options_.read_timeout && now - state_.last_activity >= *options_.read_timeout) {
    return own_error(HttpErrorKind::Timeout,
                     fmt::format("operation timed out (no data received for {} ms)",
                                 options_.read_timeout->count()),
                     HttpTimeout::Read);
  }
  return std::nullopt;
}

// Each round lets libcurl work, checks the limits, delivers what arrived and then waits. The order
// matters: the limits see the newest activity, and the head goes out before the body.
HttpResult<HopOutcome> Hop::drive(CURLM* multi) {
  while (true) {
    int running = 0;
    if (curl_->multi_perform(multi, &running) != CURLM_OK) {
      return tl::unexpected(
          own_error(HttpErrorKind::Transport, "transfer failed", HttpTimeout::None));
    }
    // Right after perform, which has just read whatever arrived meanwhile:
    // time the handlers spent is not silence of the server.
    if (running != 0) {
      if (auto error = check_limits()) {
        return tl::unexpected(*error);
      }
    }
    if (state_.head_complete && !head_delivered_) {
      if (auto redirect = take_head()) {
        return *redirect;
      }
    }
    // Body bytes stay in pending until the head has been delivered, so on_head runs before the
    // first on_chunk.
    if (head_delivered_) {
      if (auto error = hand_out_pending()) {
        return tl::unexpected(*error);
      }
    }
    // Left only after delivery, so the last bytes reach the handler even when the transfer then
    // turns out to have failed.
    if (running == 0) {
      break;
    }
    milliseconds wait = kPollSlice;
    if (options_.read_timeout) {
      const auto left = std::chrono::duration_cast<milliseconds>(
          state_.last_activity + *options_.read_timeout - steady_now(options_.clock));
      // Wakes soon after the read time-out falls due. With 5 ms left it waits 6, where the extra
      // one makes up for the fraction cut off; with 500 left it waits 20, and with a time already
      // past, 1.
      wait = std::clamp(left + milliseconds(1), milliseconds(1), kPollSlice);
    }
    // Returns early on socket activity, so the wait is an upper bound and doesn't delay data.
    curl_->multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  int left_in_queue = 0;
  CURLcode code = CURLE_OK;
  // The result of a finished transfer is available only through this queue; running == 0 does not
  // tell success from failure.
  while (CURLMsg* message = curl_->multi_info_read(multi, &left_in_queue)) {
    if (message->msg == CURLMSG_DONE) {
      code = message->data.result;
    }
  }
  if (code != CURLE_OK) {
    return tl::unexpected(transfer_error(code));
  }
  // A transfer can end without an error and still have brought no final status line, so this is
  // checked separately.
  if (!head_delivered_) {
    return tl::unexpected(
        own_error(HttpErrorKind::Transport, "no response head received", HttpTimeout::None));
  }
  return HopOutcome{head_, std::nullopt};
}

HttpResult<HopOutcome> Hop::run() {
  const base::Result<const CurlLibrary*> library = try_curl();
  if (!library) {
    return tl::unexpected(
        own_error(HttpErrorKind::Transport, library.error().message, HttpTimeout::None));
  }
  curl_ = *library;
  easy_.reset(curl_->easy_init());
  CurlMulti multi(curl_->multi_init());
  if (!easy_ || !multi) {
    return tl::unexpected(
        own_error(HttpErrorKind::Transport, "libcurl could not be initialised", HttpTimeout::None));
  }
  // The callbacks reach the library, the handle, the limit and the clock through the state alone,
  // so it is filled before the transfer starts.
  state_.curl = curl_;
  state_.easy = easy_.get();
  state_.max_body = request_.max_body_bytes;
  state_.clock = options_.clock;
  started_ = steady_now(options_.clock);
  // Silence is counted from the start, so the read time-out also covers connecting and waiting for
  // the first byte.
  state_.last_activity = started_;
  if (auto error = configure()) {
    return tl::unexpected(*error);
  }
  // Declared after multi, so on every way out it is destroyed before the multi handle, and easy_
  // goes last together with the Hop.
  CurlMultiAttachment attachment(multi.get(), easy_.get());
  if (!attachment.attached()) {
    return tl::unexpected(
        own_error(HttpErrorKind::Transport, "transfer could not start", HttpTimeout::None));
  }
  return drive(multi.get());
}

}  // namespace

HttpResult<HopOutcome> run_hop(const HttpRequest& request, const HttpClientOptions& options,
                               std::optional<SteadyTime> deadline, bool follow_redirect,
                               const HttpStreamHandlers& handlers) {
  Hop hop(request, options, deadline, follow_redirect, handlers);
  return hop.run();
}

}  // namespace kavrik::detail
