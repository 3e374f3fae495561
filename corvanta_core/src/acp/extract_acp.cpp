// Reading a document through a second kavrik over ACP, and finding the JSON
// object in the model's answer.

#include "corvanta_core/acp/extract_acp.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/text.h"
#include "vision/base64.h"

namespace corvanta {
namespace {

constexpr std::string_view kNoImages = "the agent does not take images in a prompt";
constexpr std::string_view kFence = "```";

// One reading's state, shared by the client's handlers and the requests'
// completions; `done` is taken on the first outcome.
struct Reading {
  // Empty until session/new has answered; updates are matched against it.
  std::string session;
  // The model's answer, joined from its message chunks in the order they arrive.
  std::string buffer;
  std::string model;
  // Set by an update while the prompt runs and looked at once the prompt is answered.
  bool noImages = false;
  std::function<void(ReadResult)> done;

  void finish(ReadResult result) {
    if (!done) return;
    // Emptied before the call, so an outcome reported from inside the callback, or after it, is
    // ignored.
    auto call = std::move(done);
    done = nullptr;
    call(std::move(result));
  }
  void fail(ReadFailureKind kind, std::string message) {
    finish(tl::unexpected(ReadFailure{kind, std::move(message)}));
  }
};

ReadFailure agentFailure(const AcpError& error) {
  // The two kinds differ because ReadFailure::text() puts "AcpError: " before an agent failure
  // itself; taking error.text() for both would write the prefix twice.
  if (error.kind == AcpErrorKind::timedOut)
    return ReadFailure{ReadFailureKind::timedOut, error.text()};
  return ReadFailure{ReadFailureKind::agent, error.message};
}

// Only a true boolean at agentCapabilities.promptCapabilities.image counts; a missing level or
// another type means no.
bool promisesImages(const base::Json& answer) {
  auto capabilities = answer.find("agentCapabilities");
  if (capabilities == answer.end() || !capabilities->is_object()) return false;
  auto prompt = capabilities->find("promptCapabilities");
  if (prompt == capabilities->end() || !prompt->is_object()) return false;
  auto image = prompt->find("image");
  return image != prompt->end() && image->is_boolean() && image->get<bool>();
}

// Replaces the client's handlers for this reading. Permission asks and all other requests of the
// agent are answered with a cancelled outcome, so the agent is never left waiting for a person.
void installHandlers(AcpClient& client, const std::shared_ptr<Reading>& reading) {
  client.onUpdate = [reading](const AcpUpdate& update) {
    if (update.sessionId != reading->session) return;
    if (update.kind == AcpUpdateKind::AgentMessageChunk && update.text) {
      reading->buffer += *update.text;
    }
    if (saysNoImages(update)) reading->noImages = true;
  };
  client.onPermission = [](const AcpPermissionAsk&, AcpClient::Respond respond) {
    respond(acpPermissionCancelled());
  };
  client.onRequest = [](const std::string&, const base::Json&, AcpClient::Respond respond) {
    respond(acpPermissionCancelled());
  };
}

// Sends the prompt and turns its end into the reading's outcome. The text itself comes through
// onUpdate, so the result's content is not used, only whether it failed. The completion refers to
// `client`, which must outlive the request.
void prompt(AcpClient& client, const std::shared_ptr<Reading>& reading, base::Json params,
            base::Duration limit) {
  client.request("session/prompt", std::move(params), limit, [&client, reading](AcpResult result) {
    if (!result && result.error().kind == AcpErrorKind::timedOut) {
      // The request is given up only on this side, so the agent is told to cancel the session's
      // turn.
      client.notify(base::Json{{"sessionId", reading->session}});
      reading->fail(ReadFailureKind::extract, "the model took too long");
      return;
    }
    if (!result) return reading->finish(tl::unexpected(agentFailure(result.error())));
    // Checked before the buffer is parsed; otherwise the person would be told of a wrongly shaped
    // answer instead of a model that cannot see images.
    if (reading->noImages) {
      reading->fail(ReadFailureKind::extract,
                    reading->model +
                        " cannot read images; name one that can in the agent settings "
                        "(model for reading documents)");
      return;
    }
    // answerFromText reports failure by throwing; it is caught here so that the reading still ends
    // through `done`.
    try {
      reading->finish(answerFromText(reading->buffer, reading->model));
    } catch (const ExtractError& error) {
      reading->fail(ReadFailureKind::extract, error.what());
    }
  });
}

// The whole trimmed text must be one JSON object; arrays, plain values and trailing words give
// nothing.
std::optional<base::Json> objectIn(std::string_view text) {
  std::optional<base::Json> value = base::tryParseJson(base::trim(text));
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

bool isFenceSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The inside of the first fenced block: after the opening fence, an
// optional "json" and white space, up to the next fence.
std::optional<std::string_view> fenced(std::string_view text) {
  std::size_t at = text.find(kFence);
  if (at == std::string_view::npos) return std::nullopt;
  at += kFence.size();
  if (text.substr(at, 4) == "json") at += 4;
  while (at < text.size() && isFenceSpace(text[at])) ++at;
  // Without a closing fence there is no block, and answerFromText goes on to search for balanced
  // braces.
  const std::size_t end = text.find(kFence, at);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(at, end - at);
}

// From the first '{' to the '}' that closes it, braces inside strings not
// counted.
std::optional<std::string_view> firstBalanced(std::string_view text) {
  const std::size_t start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  // The scan starts on the opening brace, so depth is at least 1 at every '}' counted and cannot
  // wrap below zero. For `x {"a":"}"} y` the result is `{"a":"}"}`.
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return text.substr(start, i - start + 1);
    }
  }
  // The text ended before the object was closed, as with an answer cut short.
  return std::nullopt;
}

}  // namespace

std::string ReadFailure::text() const {
  // This kind has one fixed wording, whatever `message` holds.
  if (kind == ReadFailureKind::noImages) return std::string(kNoImages);
  if (kind == ReadFailureKind::agent) return "AcpError: " + message;
  return message;
}

// The schema travels as text inside the prompt, so nothing forces the model to keep to it;
// answerFromText therefore also accepts fenced or surrounded answers.
std::string acpVisionPrompt(const ExtractRequest& request) {
  return request.prompt +
         "\n\nAnswer with one JSON object and nothing else: no words before or after it, no code "
         "fence. It follows this JSON schema:\n" +
         base::dumpCompact(request.schema);
}

// Tries the strictest reading first: the whole text, then the first fenced block, then the first
// balanced braces. `Here: {"a":1}.` fails the first two and is found by the third.
base::Json answerFromText(std::string_view text, const std::string& model) {
  if (auto whole = objectIn(text)) return std::move(*whole);
  if (auto inside = fenced(text)) {
    if (auto value = objectIn(*inside)) return std::move(*value);
  }
  if (auto balanced = firstBalanced(text)) {
    if (auto value = objectIn(*balanced)) return std::move(*value);
  }
  throw ExtractError(model + " did not answer in the shape asked");
}

// Runs initialize, session/new and session/prompt in turn, each sent from the completion of the
// one before and under its own time limit. Any failure ends the chain through `reading`, which
// calls `done` at most once. The client is held by reference and must live until the chain ends.
void readThroughAcp(AcpClient& client, const ExtractRequest& request,
                    const std::vector<std::uint8_t>& jpeg, const std::string& folder,
                    const std::string& model, std::function<void(ReadResult)> done,
                    const AcpReadLimits& limits) {
  auto reading = std::make_shared<Reading>();
  reading->model = model;
  reading->done = std::move(done);
  base::Json blocks = base::Json::array();
  blocks.push_back(base::Json{{"type", "text"}, {"text", acpVisionPrompt(request)}});
  blocks.push_back(
      base::Json{{"type", "image"}, {"mimeType", "image/jpeg"}, {"data", detail::base64(jpeg)}});
  base::Json init = base::Json::object();
  init["protocolVersion"] = 1;
  // Tells the agent that this client offers no reading or writing of files.
  init["clientCapabilities"] = {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}};
  client.request(
      "initialize", std::move(init), limits.initialize,
      [&client, reading, folder, blocks = std::move(blocks), limits](AcpResult answer) mutable {
        if (!answer) return reading->finish(tl::unexpected(agentFailure(answer.error())));
        // Asked before a session is opened, so an agent without image support costs only the first
        // request.
        if (!promisesImages(*answer)) {
          return reading->fail(ReadFailureKind::noImages, std::string(kNoImages));
        }
        base::Json session = base::Json::object();
        session["cwd"] = folder;
        session["mcpServers"] = base::Json::array();
        client.request(
            "session/new", std::move(session), limits.newSession,
            [&client, reading, blocks = std::move(blocks), limits](AcpResult made) mutable {
              if (!made) return reading->finish(tl::unexpected(agentFailure(made.error())));
              auto id = made->find("sessionId");
              if (id == made->end() || id->is_null()) {
                return reading->fail(ReadFailureKind::agent, "session/new gave no sessionId");
              }
              // An id that is no string is kept as its JSON text, 7 as "7", the same form
              // readAcpUpdate gives it, so the comparison in onUpdate matches.
              reading->session = id->is_string() ? id->get<std::string>() : base::dumpCompact(*id);
              // Installed once the session id is known and before the prompt goes out, so that no
              // chunk of the answer is missed.
              installHandlers(client, reading);
              base::Json params = base::Json::object();
              params["sessionId"] = reading->session;
              params["prompt"] = std::move(blocks);
              prompt(client, reading, std::move(params), limits.prompt);
            });
      });
}

}  // namespace corvanta
