/*
 * Turns the JSON parameters of an agent's messages into plain structs and builds the outcome
 * objects that answer a permission request. The readers go through textMember and objectMember,
 * which take absent or wrongly shaped members as empty, so an odd message gives a sparse struct
 * instead of an exception. Kinds are matched through the word tables, and a word not in them
 * becomes Unknown.
 */
#include "corvanta_core/acp/acp_updates.h"

namespace corvanta {
namespace {

using base::Json;

// The kinds of content block the application reads.
enum class ContentKind : std::uint8_t { Text, Content, Unknown };

}  // namespace

// The specialisation must stand in the namespace of WordsOf, outside the unnamed one, and before
// the first use of enumFromText for this enum.
template <>
struct WordsOf<ContentKind> {
  static constexpr std::array<std::string_view, 2> kWords = {"text", "content"};
};

namespace {

// A member's value as text: a string as it is, any other value as compact
// JSON; nothing when it is absent or null.
std::optional<std::string> textMember(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto at = object.find(name);
  if (at == object.end() || at->is_null()) return std::nullopt;
  if (at->is_string()) return at->get<std::string>();
  return base::dumpCompact(*at);
}

// Answers a shared empty object when the member is missing or no object, so lookups can be chained
// without checks. A found member is a reference into `object` and lives no longer than it.
const Json& objectMember(const Json& object, const char* name) {
  static const Json empty = Json::object();
  if (!object.is_object()) return empty;
  auto at = object.find(name);
  return at != object.end() && at->is_object() ? *at : empty;
}

ContentKind contentKind(const Json& block) {
  return enumFromText<ContentKind>(textMember(block, "type").value_or(""));
}

// The texts of a tool call update's content list, one per line: each entry
// a "content" block holding a "text" block.
std::optional<std::string> contentTexts(const Json& update) {
  auto list = update.find("content");
  if (list == update.end() || !list->is_array()) return std::nullopt;
  // Stays unset when no entry holds a text block, which differs from an empty text; entries "a"
  // and "b" give "a\nb".
  std::optional<std::string> joined;
  for (const Json& entry : *list) {
    if (contentKind(entry) != ContentKind::Content) continue;
    const Json& inner = objectMember(entry, "content");
    if (contentKind(inner) != ContentKind::Text) continue;
    const std::string text = textMember(inner, "text").value_or("");
    joined = joined ? *joined + "\n" + text : text;
  }
  return joined;
}

}  // namespace

// Only the fields of the kind read are filled. A message chunk whose content is not text leaves
// `text` unset.
AcpUpdate readAcpUpdate(const Json& params) {
  AcpUpdate out;
  out.sessionId = textMember(params, "sessionId").value_or("");
  const Json& update = objectMember(params, "update");
  out.kind = enumFromText<AcpUpdateKind>(textMember(update, "sessionUpdate").value_or(""));
  switch (out.kind) {
    case AcpUpdateKind::AgentMessageChunk: {
      const Json& content = objectMember(update, "content");
      if (contentKind(content) == ContentKind::Text) {
        out.text = textMember(content, "text").value_or("");
      }
      break;
    }
    case AcpUpdateKind::ToolCall:
    case AcpUpdateKind::ToolCallUpdate:
      // These stay optional, so a caller can tell a member that was left out from one that is
      // empty.
      out.toolCallId = textMember(update, "toolCallId");
      out.title = textMember(update, "title");
      out.status = textMember(update, "status");
      if (out.kind == AcpUpdateKind::ToolCallUpdate) out.content = contentTexts(update);
      break;
    case AcpUpdateKind::Notice:
      out.noticeTitle = textMember(update, "title").value_or("");
      out.noticeDescription = textMember(update, "description").value_or("");
      break;
    case AcpUpdateKind::Unknown:
      break;
  }
  return out;
}

bool saysNoImages(const AcpUpdate& update) {
  // The agent's wording when the model it runs cannot see the images sent.
  constexpr std::string_view kNoImages = "does not take images";
  if (update.kind == AcpUpdateKind::Notice) {
    return update.noticeTitle.find(kNoImages) != std::string::npos;
  }
  // In a struct from readAcpUpdate only message chunks carry `text`, so tool calls answer false
  // here.
  return update.text && update.text->find(kNoImages) != std::string::npos;
}

AcpPermissionAsk readAcpPermissionAsk(const Json& params) {
  AcpPermissionAsk out;
  out.title = textMember(objectMember(params, "toolCall"), "title");
  auto options = params.is_object() ? params.find("options") : params.end();
  // The object test comes first because `options` may only be compared and followed when it came
  // from an object.
  if (!params.is_object() || options == params.end() || !options->is_array()) return out;
  for (const Json& option : *options) {
    const std::string id = textMember(option, "optionId").value_or("");
    // An option without a name is shown by its id.
    out.options.emplace_back(id, textMember(option, "name").value_or(id));
  }
  return out;
}

Json acpPermissionSelected(std::string_view optionId) {
  return Json{{"outcome", {{"outcome", "selected"}, {"optionId", optionId}}}};
}

Json acpPermissionCancelled() { return Json{{"outcome", {{"outcome", "cancelled"}}}}; }

// An answer without a stop reason counts as a normal end of turn; an unknown reason keeps its
// word.
Word<TurnStop> readTurnStop(const Json& answer) {
  return Word<TurnStop>::fromText(textMember(answer, "stopReason").value_or("end_turn"));
}

}  // namespace corvanta
