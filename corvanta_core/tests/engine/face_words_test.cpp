// The words of the engine's records (message kinds, delivery and outbox
// states, actors, archive kinds, error codes) read as their enumerators and
// back, each from its one table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "corvanta_core/engine/archive_item.h"
#include "corvanta_core/engine/turns.h"
#include "corvanta_core/messaging/message.h"
#include "corvanta_core/ops/error_codes.h"
#include "corvanta_core/ops/op_result.h"

namespace corvanta {
namespace {

// Joins an enum's words in the order of its enumerators and checks that each word reads back as
// the enumerator it came from. It relies on Unknown being the last one, since its value serves as
// the count; an enumerator placed after it would not be visited.
template <typename E>
std::string wordsOf() {
  std::string out;
  for (std::size_t i = 0; i < static_cast<std::size_t>(E::Unknown); ++i) {
    const std::string_view word = enumText(static_cast<E>(i));
    EXPECT_EQ(enumFromText<E>(word), static_cast<E>(i)) << word;
    out += std::string(word) + " ";
  }
  return out;
}

// The whole list is compared, so a word that is added, moved or spelled otherwise fails here. A
// changed word would no longer match rows already stored with the old one.
TEST(FaceWordsTest, EachTableHoldsTheStoredWordsInEnumeratorOrder) {
  EXPECT_EQ(wordsOf<MessageKind>(), "notice ask answer note out in chat ");
  EXPECT_EQ(wordsOf<DeliveryState>(), "unread read done ");
  EXPECT_EQ(wordsOf<OutboxState>(), "queued sent failed ");
  EXPECT_EQ(wordsOf<ActorKind>(), "human agent ");
}

// Reading a word is exact: another case, an empty string or an unlisted word gives Unknown and
// does not throw, while the record keeps the text it was given.
TEST(FaceWordsTest, RecordsReadTheirWordsAndOtherWordsAsUnknown) {
  Message message;
  message.kind = "ask";
  EXPECT_EQ(message.messageKind(), MessageKind::Ask);
  message.kind = "Ask";
  EXPECT_EQ(message.messageKind(), MessageKind::Unknown);

  InboxItem item;
  item.state = "done";
  EXPECT_EQ(item.deliveryState(), DeliveryState::Done);
  item.state = "";
  EXPECT_EQ(item.deliveryState(), DeliveryState::Unknown);

  OutboxItem out;
  out.state = "failed";
  EXPECT_EQ(out.outboxState(), OutboxState::Failed);
  out.state = "sending";
  EXPECT_EQ(out.outboxState(), OutboxState::Unknown);

  // An actor with a prefix, such as a pattern or an automation, is compared as a whole and matches
  // neither listed word.
  const struct {
    const char* actor;
    ActorKind kind;
  } actors[] = {{"human", ActorKind::Human},
                {"agent", ActorKind::Agent},
                {"pattern:document", ActorKind::Unknown},
                {"automation:order.thank", ActorKind::Unknown}};
  for (const auto& c : actors) {
    Turn turn;
    turn.actor = c.actor;
    JournalEntry entry;
    entry.actor = c.actor;
    EXPECT_EQ(turn.actorKind(), c.kind) << c.actor;
    EXPECT_EQ(entry.actorKind(), c.kind) << c.actor;
  }
  JournalEntry entry;
  // The name differs from the enumerator: entity_from_csv is read as the CSV import operation.
  entry.op = "entity_from_csv";
  EXPECT_EQ(entry.opName(), OpId::ImportCsv);

  ArchiveItem archived;
  archived.kind = "column";
  EXPECT_EQ(archived.archiveKind(), ArchiveKind::Column);
  archived.kind = "table";
  EXPECT_EQ(archived.archiveKind(), ArchiveKind::Unknown);
}

TEST(FaceWordsTest, EveryErrorCodeIsOneEnumeratorWithItsWord) {
  // Collects the enumerators across the first two tables, so that one used twice fails at the
  // insert.
  std::set<OpErrorCode> seen;
  for (const ErrorCode& row : kOpErrorCodes) {
    EXPECT_TRUE(seen.insert(row.id).second) << row.code;
    EXPECT_EQ(enumText(row.id), row.code);
    EXPECT_EQ(opErrorCode(row.code), row.id);
  }
  for (const ErrorCode& row : kDataErrorCodes) {
    EXPECT_TRUE(seen.insert(row.id).second) << row.code;
    EXPECT_EQ(enumText(row.id), row.code);
    EXPECT_EQ(opErrorCode(row.code), row.id);
  }
  // These rows are not put into the set, because one of them is in it already.
  for (const ErrorCode& row : kEngineErrorCodes) {
    EXPECT_EQ(enumText(row.id), row.code);
    EXPECT_EQ(opErrorCode(row.code), row.id);
  }
  // cannot_undo is raised by operations and by the engine: one enumerator.
  EXPECT_EQ(kEngineErrorCodes[4].id, OpErrorCode::CannotUndo);
  // The set holds the codes of operations and data. The engine's table adds all its rows but the
  // shared one, hence the minus 1, and the sum must cover every enumerator.
  EXPECT_EQ(seen.size() + kEngineErrorCodes.size() - 1, kOpErrorCodeCount);
  EXPECT_EQ(enumText(OpErrorCode::NoColumns), "no_columns");
  EXPECT_EQ(opErrorCode("Needs_consent"), OpErrorCode::Unknown);
}

TEST(FaceWordsTest, ErrorsAndResultsCarryTheCodeAsWordAndEnumerator) {
  const OpError error(OpErrorCode::NeedsConsent, "asks first", "tune(confirm: true)");
  EXPECT_EQ(error.code(), "needs_consent");
  EXPECT_EQ(error.errorCode(), OpErrorCode::NeedsConsent);
  // The message is built from the code, the text and the next step, in that order.
  EXPECT_STREQ(error.what(), "error needs_consent: asks first. next: tune(confirm: true)");
  // An error can be made with a word that is in no table; its enumerator is then Unknown.
  EXPECT_EQ(OpError("no_such_code", "x").errorCode(), OpErrorCode::Unknown);

  const OpResult failed = OpResult::failure(error);
  EXPECT_EQ(failed.code, "needs_consent");
  EXPECT_EQ(failed.errorCode(), OpErrorCode::NeedsConsent);
  // A success has no error code, so Unknown here does not mean that something failed.
  EXPECT_EQ(OpResult::success("done", {}, true).errorCode(), OpErrorCode::Unknown);
}

}  // namespace
}  // namespace corvanta
