// One JSON POST to the model server over libcurl, with the time-outs and the
// answer cap of document reading.

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "base/text.h"
#include "corvanta_core/vision/vision_client.h"

namespace corvanta {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// What the transfer's callbacks record; they never throw.
struct VisionTransfer {
  CURL* handle = nullptr;
  std::string body;
  std::chrono::milliseconds timeout{0};
  // Moves forward as the exchange advances: postToModelServer sets a first value, and it is reset
  // when the connection stands and when the head arrives.
  SteadyTime deadline;
  bool connected = false;
  bool headSeen = false;
  // Set just before visionProgress stops the transfer, so that postToModelServer can tell a passed
  // deadline from other aborts.
  bool timedOut = false;
  bool tooLarge = false;
};

extern "C" std::size_t visionWriteBody(char* data, std::size_t size, std::size_t count,
                                       void* user) noexcept {
  auto* transfer = static_cast<VisionTransfer*>(user);
  const std::size_t bytes = size * count;
  // An answer of exactly kMaxVisionAnswerBytes still passes. Returning fewer bytes than were
  // offered makes libcurl abort, so the body never grows past the cap.
  if (transfer->body.size() + bytes > kMaxVisionAnswerBytes) {
    transfer->tooLarge = true;
    return 0;
  }
  transfer->body.append(data, bytes);
  return bytes;
}

extern "C" std::size_t visionReadHeader(char*, std::size_t size, std::size_t count,
                                        void* user) noexcept {
  auto* transfer = static_cast<VisionTransfer*>(user);
  // Only the first header line restarts the clock; later ones cannot stretch the deadline.
  if (!transfer->headSeen) {
    // Without this, a progress call that had not yet seen the connection would push the body's
    // deadline out again.
    transfer->connected = true;
    // The body gets the whole time-out again once the head has come.
    transfer->headSeen = true;
    transfer->deadline = std::chrono::steady_clock::now() + transfer->timeout;
  }
  return size * count;
}

extern "C" int visionProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto* transfer = static_cast<VisionTransfer*>(user);
  if (!transfer->connected) {
    // The answer's head gets the time-out from the moment the connection
    // stands; connecting has a time-out of its own.
    curl_off_t connectTime = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_CONNECT_TIME_T, &connectTime);
    // While the connect time is zero, CURLOPT_CONNECTTIMEOUT_MS alone limits the wait.
    if (connectTime <= 0) return 0;
    transfer->connected = true;
    transfer->deadline = std::chrono::steady_clock::now() + transfer->timeout;
  }
  // A non-zero return makes libcurl abort the transfer. It calls this about once a second when
  // nothing moves, so a stalled transfer can overrun its deadline slightly.
  if (std::chrono::steady_clock::now() < transfer->deadline) return 0;
  transfer->timedOut = true;
  return 1;
}

struct CurlEasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string urlOf(const std::string& address, const std::string& path) {
  std::string base = address;
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

// A malformed address or an unsupported scheme counts too, since no server can be reached through
// it.
bool isConnectFailure(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
         code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_URL_MALFORMAT ||
         code == CURLE_UNSUPPORTED_PROTOCOL;
}

}  // namespace

// Blocks until the exchange ends and returns a JSON object; the failures it detects are thrown as
// ExtractError. With a connect time-out of 5 s and a time-out of 60 s, the head gets 60 s after
// connecting, the body 60 s after the head, and the whole exchange at most 125 s.
base::Json postToModelServer(const std::string& address, const std::string& path,
                             const base::Json& body, std::chrono::milliseconds timeout,
                             std::chrono::milliseconds connectTimeout) {
  std::unique_ptr<CURL, CurlEasyFree> curl(curl_easy_init());
  if (!curl) throw ExtractError("the model server cannot be reached: no HTTP client");
  std::unique_ptr<curl_slist, CurlListFree> headers(
      curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8"));
  const std::string url = urlOf(address, path);
  // Must outlive curl_easy_perform, because CURLOPT_POSTFIELDS keeps the pointer and does not copy
  // the bytes. The header list has to stay alive for the same reason.
  const std::string payload = base::dumpCompact(body);
  VisionTransfer transfer;
  transfer.handle = curl.get();
  transfer.timeout = timeout;
  const SteadyTime start = std::chrono::steady_clock::now();
  transfer.deadline = start + connectTimeout + timeout;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(connectTimeout.count()));
  // A hard stop for the whole exchange; the head and body deadlines are
  // watched by the progress callback.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS,
                   static_cast<long>((connectTimeout + 2 * timeout).count()));
  // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a process
  // with several threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, visionWriteBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, visionReadHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, visionProgress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
  // Progress calls are off by default; without this line visionProgress would never run and its
  // deadlines would have no effect.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(curl.get());
  // Checked before the result code, because the abort from visionWriteBody would otherwise be
  // reported as a general write error.
  if (transfer.tooLarge) {
    throw ExtractError("the model server's answer is larger than 16 MiB");
  }
  curl_off_t connectTime = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_CONNECT_TIME_T, &connectTime);
  // libcurl uses one code for both kinds of time-out. A connect time above zero means the server
  // was reached and the model was slow; zero means no connection was made.
  if (transfer.timedOut || (code == CURLE_OPERATION_TIMEDOUT && connectTime > 0)) {
    throw ExtractError("the model took too long");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) throw ExtractError("no model server at " + address);
  if (isConnectFailure(code)) throw ExtractError("no model server at " + address);
  if (code != CURLE_OK) {
    throw ExtractError(std::string("the model server could not be read: ") +
                       curl_easy_strerror(code));
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Comes before the body is parsed or quoted in an error message.
  if (!base::isValidUtf8(transfer.body)) {
    throw ExtractError("the model server's answer is not UTF-8 text");
  }
  // Parsed before the status is checked, so that a failed request can show the server's own
  // "error" text; otherwise the raw body is shown.
  std::optional<base::Json> answer = base::tryParseJson(transfer.body);
  if (status != 200) {
    if (answer && answer->is_object() && answer->contains("error") &&
        (*answer)["error"].is_string()) {
      throw ExtractError("the model server said: " + (*answer)["error"].get<std::string>());
    }
    throw ExtractError("the model server said: " + transfer.body);
  }
  // Callers search the result for members straight away, so arrays and plain values are refused
  // here.
  if (!answer || !answer->is_object()) {
    throw ExtractError("the model server's answer is not a JSON object");
  }
  return std::move(*answer);
}

}  // namespace corvanta
