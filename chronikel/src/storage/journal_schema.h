#pragma once
// The journal file's schema and connection set-up.

namespace base {
class Database;
}

namespace chronikel::detail {

inline constexpr int kJournalSchemaVersion = 2;

// Runs the connection pragmas, then creates the schema of a new file or
// converts a version-1 file to the current version, in one transaction; a
// file at the current version is left as it is. Throws EventStoreException
// for a newer version and the underlying failure otherwise (the transaction
// is rolled back and the file keeps its version).
void configureJournal(base::Database& db);

}  // namespace chronikel::detail
