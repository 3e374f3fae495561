#pragma once
// What the agent tells the application over ACP, read once from the wire
// into values: a session's updates (a chunk of the agent's message, a tool
// call and its later updates, a notice), its permission questions and the
// answers to them, and why a prompt turn stopped. Everything the agent may
// leave out is optional; a message of another shape reads as Unknown and is
// left alone by those who show updates.
//
// Threading: plain values and pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "corvanta_core/word.h"

namespace corvanta {

// Where a tool call stands, as the agent reports it.
enum class ToolCallStatus : std::uint8_t { Pending, InProgress, Completed, Failed, Unknown };

template <>
struct WordsOf<ToolCallStatus> {
  static constexpr std::array<std::string_view, 4> kWords = {"pending", "in_progress", "completed",
                                                             "failed"};
};

// The agent's messages to the application that are read into values; the
// client answers other requests with an empty result.
enum class AcpMethod : std::uint8_t { SessionUpdate, RequestPermission, Unknown };

template <>
struct WordsOf<AcpMethod> {
  static constexpr std::array<std::string_view, 2> kWords = {"session/update",
                                                             "session/request_permission"};
};

// The kinds of session update the application reads; the agent sends
// others too (plans, thoughts), which read as Unknown.
enum class AcpUpdateKind : std::uint8_t {
  AgentMessageChunk,
  ToolCall,
  ToolCallUpdate,
  Notice,
  Unknown
};

template <>
struct WordsOf<AcpUpdateKind> {
  static constexpr std::array<std::string_view, 4> kWords = {"agent_message_chunk", "tool_call",
                                                             "tool_call_update", "notice"};
};

// One session/update notification.
struct AcpUpdate {
  std::string sessionId;
  AcpUpdateKind kind = AcpUpdateKind::Unknown;
  // AgentMessageChunk: the chunk's text; nothing for a chunk that is no
  // text (an image, a resource).
  std::optional<std::string> text;
  // ToolCall and ToolCallUpdate: the call's id, and what the update says of
  // it (each absent when the update leaves it as it was).
  std::optional<std::string> toolCallId;
  std::optional<std::string> title;
  std::optional<std::string> status;
  // ToolCallUpdate: the texts of its text content blocks, one per line;
  // nothing when it has none.
  std::optional<std::string> content;
  // Notice: its title and description.
  std::string noticeTitle;
  std::string noticeDescription;

  // The status read as a status; Unknown without one or for another word.
  ToolCallStatus toolStatus() const {
    return status ? enumFromText<ToolCallStatus>(*status) : ToolCallStatus::Unknown;
  }
};

// The params of a session/update notification read; members of the wrong
// type count as absent.
AcpUpdate readAcpUpdate(const base::Json& params);

// Whether the update tells that the model takes no images, so the images
// of the prompt were not sent: a notice says so in its title, a message
// chunk in its text.
bool saysNoImages(const AcpUpdate& update);

// One session/request_permission of the agent.
struct AcpPermissionAsk {
  // The tool call's title; nothing when the agent gave none.
  std::optional<std::string> title;
  // (option id, label), in the agent's order; the label is the id when the
  // option has no name.
  std::vector<std::pair<std::string, std::string>> options;
};

AcpPermissionAsk readAcpPermissionAsk(const base::Json& params);
// The answers to a permission question.
base::Json acpPermissionSelected(std::string_view optionId);
base::Json acpPermissionCancelled();

// Why a prompt turn ended: the agent's stop reasons, and the two the
// application adds for a turn that got no answer.
enum class TurnStop : std::uint8_t {
  EndTurn,
  MaxTokens,
  MaxTurnRequests,
  Refusal,
  Cancelled,
  // No answer within the prompt's time limit.
  Timeout,
  // The agent answered with an error, or went away.
  Failed,
  Unknown
};

template <>
struct WordsOf<TurnStop> {
  static constexpr std::array<std::string_view, 7> kWords = {
      "end_turn", "max_tokens", "max_turn_requests", "refusal", "cancelled", "timeout", "failed"};
};

// The stop reason of a session/prompt answer; EndTurn when it names none.
Word<TurnStop> readTurnStop(const base::Json& answer);

}  // namespace corvanta
