#pragma once
// Request digests: before each model request the turn loop records the
// names and a hash of the offered tools and a hash and excerpt of every
// message, compares them with the previous request's, and explains in its
// trace where the new request stops being the previous one plus new
// messages; when the loop rebuilds the system prompt it says where the new
// prompt differs from the old one. For a named session the latest digest is
// kept in <name>.request.json of the sessions folder.
//
// Threading: plain values and functions; call from the turn's thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_conversation/chat/message.h"

namespace kavrik {

struct MessageDigest {
  std::string hash;
  std::string text_hash;
  std::string excerpt;
  friend bool operator==(const MessageDigest&, const MessageDigest&) = default;
};

struct RequestDigest {
  std::vector<std::string> tools;
  std::string tools_hash;
  std::vector<MessageDigest> msgs;
  friend bool operator==(const RequestDigest&, const RequestDigest&) = default;
};

// The first 8 bytes of the SHA-1 digest as 16 lower-case hex digits.
std::string short_hash(std::string_view bytes);

// "<role> <first 80 characters, line feeds as ⏎>[ [calls a,b]]".
std::string message_excerpt(const Message& message);

// The digest of one request: its tool definitions and messages as sent.
RequestDigest build_request_digest(const std::vector<base::Json>& tools,
                                   const std::vector<Message>& messages);

// Builds the digests of a run of requests, keeping the latest request's
// tool list and messages with their digests: what is the same, byte for
// byte in its wire form, as last time keeps its digest instead of being
// hashed again, so that a request costs what its new messages cost. The
// values are those of build_request_digest.
//
// Threading: use from one thread at a time.
class RequestDigestCache {
 public:
  RequestDigest build(const std::vector<base::Json>& tools, const std::vector<Message>& messages);
  // The same for a shared list that nobody changes: the list of the
  // previous request, by address, is not compared again. Precondition:
  // `tools` is not null.
  RequestDigest build(std::shared_ptr<const std::vector<base::Json>> tools,
                      const std::vector<Message>& messages);
  // Takes back a digest that is no longer needed: the next build writes
  // into its strings instead of making new ones for every message. Any
  // digest will do; its values do not matter.
  void recycle(RequestDigest digest) { spare_ = std::move(digest); }

 private:
  std::shared_ptr<const std::vector<base::Json>> tools_;
  std::vector<std::string> tool_names_;
  std::optional<std::string> tools_hash_;
  std::vector<Message> messages_;
  std::vector<MessageDigest> digests_;
  RequestDigest spare_;
};

base::Json request_digest_to_json(const RequestDigest& digest);

// The stored digest; nullopt when missing, unreadable or malformed (a
// missing key, a wrong type, a key given twice, trailing text).
std::optional<RequestDigest> read_request_digest(const std::filesystem::path& folder,
                                                 std::string_view name);
std::optional<RequestDigest> parse_request_digest(std::string_view text);

// Stores the digest; failures are logged.
void save_request_digest(const std::filesystem::path& folder, std::string_view name,
                         const RequestDigest& digest);

// Where a rebuilt system prompt first differs from the previous one:
// "system prompt unchanged ({n} chars)", or "system prompt changed at char
// {p} of {a}→{b}: …{old}… ⇢ …{new}…" with up to 120 characters of each
// prompt from 60 before the difference, line feeds shown as "⏎".
// Positions and lengths count characters.
std::string describe_prompt_change(std::string_view old_prompt, std::string_view new_prompt);

// Zero, one or two reasons why `current` is not `previous` extended; the
// tool reason first.
std::vector<std::string> explain_request_change(const RequestDigest& previous,
                                                const RequestDigest& current);

}  // namespace kavrik
