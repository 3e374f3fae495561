#pragma once
// The enumerations of the durable queue and their stored and text forms.
// EntryStatus is stored in `queue_entries.status` by member name;
// SqliteSynchronous names the level of SQLite's synchronous pragma.
//
// Threading: pure functions, safe to share.

#include <optional>
#include <string>
#include <string_view>

namespace holdra {

enum class EntryStatus { pending, processing, completed, deadLetter, expired };

// How a store treats an id that its queue already holds: `replace`
// overwrites every column but the key, `ignore` keeps the stored entry. A
// store without a rule is a plain insert and raises DuplicateEntryException.
enum class StoreConflict { replace, ignore };

enum class SqliteSynchronous { off, normal, full, extra };

// Member name as stored: "pending", "deadLetter", ...
std::string_view statusName(EntryStatus status);
// The status stored under `name`; nullopt for an unknown name.
std::optional<EntryStatus> parseStatus(std::string_view name);
// "EntryStatus.pending", "StoreConflict.replace", "SqliteSynchronous.normal".
std::string toString(EntryStatus status);
std::string toString(StoreConflict conflict);
std::string toString(SqliteSynchronous level);
// The keyword the pragma receives: "OFF", "NORMAL", "FULL", "EXTRA".
std::string_view pragmaKeyword(SqliteSynchronous level);

}  // namespace holdra
