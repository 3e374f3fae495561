#pragma once
// Consent questions that must outlast the rollback of the work that raised
// them: the caller reads them before rolling back and writes them again
// afterwards, so that a failure answering "the person has been asked" stays
// true.
//
// Threading: the GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite.h"

namespace corvanta::detail {

struct KeptAsk {
  std::string ts;
  std::optional<std::string> turn;
  std::string actor, op, args, message;
};

// The newest question's id (0 without one).
std::int64_t lastAskId(base::Database& db);
// The questions asked after the id, oldest first.
std::vector<KeptAsk> asksSince(base::Database& db, std::int64_t after);
// Whether an unanswered question for the operation and arguments is there.
bool askIsOpen(base::Database& db, const std::string& op, const std::string& args);
// Stores one question.
void insertAsk(base::Database& db, const KeptAsk& ask);
// Writes the questions again, each unless an open one for the same
// operation and arguments is there.
void askAgain(base::Database& db, const std::vector<KeptAsk>& asks);

}  // namespace corvanta::detail
