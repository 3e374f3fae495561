#pragma once
// Reading _cv_messages rows into Message values.

#include "base/sqlite.h"
#include "corvanta_core/messaging/message.h"

namespace corvanta::detail {

// The columns of a message in the order readMessageRow reads them.
inline constexpr const char* kMessageColumns =
    "m.id, m.thread, m.hlc, m.ts, m.origin, m.sender, m.kind, m.reply_to, m.body, m.data, m.key";
inline constexpr int kMessageColumnCount = 11;

// The message in the row's first kMessageColumnCount columns. A `data` text
// that is not a JSON object reads as an empty object.
Message readMessageRow(const base::Statement& row);

}  // namespace corvanta::detail
