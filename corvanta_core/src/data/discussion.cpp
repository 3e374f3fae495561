// discussion: an optional note on a record, and the record's discussion as
// short lines.

#include <fmt/format.h>

#include "corvanta_core/data/data.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/records/records.h"
#include "data/data_args.h"
#include "engine/app_access.h"

namespace corvanta {
namespace {

// The heading in Data::discussion spells this number out in its text, so change both together.
constexpr std::size_t kShownMessages = 20;

// "YYYY-MM-DD HH:MM <sender>[ (<kind>)]: <body>".
std::string discussionLine(Messaging& messaging, const Message& message) {
  // Sixteen characters reach as far as the minutes; the T between date and time then becomes a
  // space. The time is shown as stored, with no zone conversion.
  std::string when = message.ts.substr(0, 16);
  if (std::size_t t = when.find('T'); t != std::string::npos) when[t] = ' ';
  std::string line = when + " " + messaging.senderName(message.sender);
  if (message.messageKind() != MessageKind::Note) line += " (" + message.kind + ")";
  return line + ": " + message.body;
}

}  // namespace

OpResult Data::discussion(const Args& args) {
  Records records(_app, RecordsOptions{_actor, true, &_zone});
  _app.refresh();
  OpContext lookup(_app.model().clone(), detail::AppAccess::db(_app), 0);
  const Entity entity = detail::dataEntity(lookup, args);
  base::Json reference;
  // The first key present names the record. With none of them, recordOf is given a null reference.
  for (const char* key : {"record", "id", "title", "name"}) {
    if (const base::Json* given = args.raw(key)) {
      reference = *given;
      break;
    }
  }
  const std::int64_t id = recordOf(records, entity, reference);
  std::optional<RowData> row = records.get(entity.name, id);
  const std::string title = row ? records.titleOf(entity, row->values) : "#" + std::to_string(id);
  Messaging& messaging = detail::AppAccess::messaging(_app);
  const std::optional<std::string> note = args.optStrOf({"note", "text", "comment", "message"});
  // Posted before the discussion is read, so the new note is counted and listed in the answer.
  if (note) {
    PostOptions about;
    about.entity = entity.name;
    about.record = id;
    messaging.post(*note, enumText(MessageKind::Note), messaging.me(), about);
  }
  const std::vector<Message> said = messaging.discussion(entity.name, id);
  if (said.empty()) return OpResult::shown("nothing said on " + entity.name + " " + title + " yet");
  // Index of the first message shown: 23 messages start at 3, while 20 or fewer start at 0. The
  // comparison keeps the unsigned subtraction from wrapping.
  const std::size_t first = said.size() > kShownMessages ? said.size() - kShownMessages : 0;
  // The count is that of the whole discussion, even when only its end is listed.
  std::string text = fmt::format("{}{} on {} {}{}:", note ? "noted. " : "", said.size(),
                                 entity.name, title, first > 0 ? ", the last 20" : "");
  for (std::size_t i = first; i < said.size(); ++i) {
    text += "\n" + discussionLine(messaging, said[i]);
  }
  return OpResult::shown(std::move(text));
}

}  // namespace corvanta
