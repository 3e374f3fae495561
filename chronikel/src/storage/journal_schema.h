#pragma once
// The journal file's schema and connection set-up.

namespace base {
class Database;
}

namespace chronikel::detail {

inline constexpr int kJournalSchemaVersion = 1;

// Runs the connection pragmas, then creates the schema of a new file; a file
// at version 1 is left as it is. Throws EventStoreException for a newer
// version and the underlying failure otherwise (the schema transaction is
// rolled back).
void configureJournal(base::Database& db);

}  // namespace chronikel::detail
