#pragma once
// Reading a document through the agent: the ACP conversation with a
// short-lived kavrik that reads one page image into one JSON object, the
// prompt it gets, and how the answer text is turned into that object. The
// caller starts the process (with its host tools off, in a temporary
// folder), owns it and stops it afterwards; this only talks over the client.
//
// Threading: the client's RunLoop thread; `done` runs there, once.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>
#include "base/json.h"
#include "corvanta_core/acp/acp_client.h"
#include "corvanta_core/vision/extraction.h"

namespace corvanta {

enum class ReadFailureKind {
  noImages,  // the agent does not promise images in a prompt
  agent,     // the agent's error answer or its exit (an AcpError)
  timedOut,  // initialize or session/new got no answer in time
  extract,   // the model's answer could not be used
};

// Why a reading failed. text() is "the agent does not take images in a
// prompt" for noImages, "AcpError: <message>" for agent failures, and the
// message itself otherwise (the client's time-out text, the reading's).
struct ReadFailure {
  ReadFailureKind kind = ReadFailureKind::extract;
  std::string message;
  std::string text() const;
};

using ReadResult = tl::expected<base::Json, ReadFailure>;

// The time limits of the conversation's three requests.
struct AcpReadLimits {
  base::Duration initialize = std::chrono::seconds(60);
  base::Duration newSession = std::chrono::seconds(120);
  base::Duration prompt = std::chrono::seconds(300);
};

// Reads the page image (JPEG bytes) through the started client: initialize
// (images in prompts required), a session in `folder`, one prompt with the
// request's text and the image. Replaces the client's notification and
// request handlers: only the session's own updates count, and every request
// of the agent (permission questions included) is answered cancelled. A
// prompt past its limit is cancelled and fails "the model took too long".
// `done` gets the answer object or the failure.
void readThroughAcp(AcpClient& client, const ExtractRequest& request,
                    const std::vector<std::uint8_t>& jpeg, const std::string& folder,
                    const std::string& model, std::function<void(ReadResult)> done,
                    const AcpReadLimits& limits = {});

// The prompt: the request's text, an empty line, the answer instruction and
// the schema as compact JSON.
std::string acpVisionPrompt(const ExtractRequest& request);

// The JSON object in the model's answer: the whole text, else the inside of
// the first ``` fence (optionally marked json), else the first balanced
// {…} (braces inside strings do not count). Each candidate is trimmed and
// must parse as an object. ExtractError "<model> did not answer in the
// shape asked" when none does. Linear in the text's length.
base::Json answerFromText(std::string_view text, const std::string& model);

}  // namespace corvanta
