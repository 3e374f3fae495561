/*
 * Covers the log that wraps a backend and books a record for each successful model call.
 * chat_logged passes the request on, streams as usual, and notes the served model, the phase set
 * at that moment and the token usage if the reply has any. Errors go back to the caller and leave
 * no record.
 */
#include "kavrik_conversation/chat/model_call_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted_backend.h"

namespace kavrik {
namespace {

// Names the served model after the requested one, as a server with a fixed
// model does.
class RenamingBackend : public testing::ScriptedBackend {
 public:
  std::string model_name(std::string_view requested) const override {
    return "served:" + std::string(requested);
  }
};

// Without prompt_tokens the reply carries no usage figures, and its record then has no usage at
// all instead of a zero.
ChatReply logged_reply(std::string text, std::optional<std::uint64_t> prompt_tokens) {
  ChatReply r;
  r.message.content = std::move(text);
  r.prompt_tokens = prompt_tokens;
  return r;
}

TEST(ModelCallLogTest, BooksSuccessesWithModelAndPhase) {
  RenamingBackend backend;
  backend.push(logged_reply("one", 120));
  backend.push(logged_reply("two", std::nullopt));
  ModelCallLog log(backend);
  EXPECT_EQ(log.phase(), kPhaseTurn);

  std::string streamed;
  const OnDelta collect = [&streamed](const StreamDelta& d) { streamed += d.text; };
  const ChatResult first = chat_logged(log, "m", {Message::user("hi")}, {}, collect);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message.content, "one");
  EXPECT_EQ(streamed, "one");

  // The phase applies to calls made from here on; the record already booked keeps kPhaseTurn.
  log.set_phase(kPhaseCompaction);
  // An empty callback is accepted when nobody wants the stream.
  ASSERT_TRUE(chat_logged(log, "m", {Message::user("hi")}, {}, {}));

  ASSERT_EQ(log.records().size(), 2u);
  EXPECT_EQ(log.records()[0].model, "served:m");
  EXPECT_EQ(log.records()[0].phase, kPhaseTurn);
  ASSERT_TRUE(log.records()[0].usage);
  EXPECT_EQ(log.records()[0].usage->prompt_tokens, 120u);
  EXPECT_EQ(log.records()[1].phase, kPhaseCompaction);
  EXPECT_FALSE(log.records()[1].usage);

  // Taking the records hands them over and leaves the log empty, so none is reported twice.
  const std::vector<ModelCallRecord> taken = log.take_records();
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_TRUE(log.records().empty());
}

TEST(ModelCallLogTest, AnErrorIsReturnedAndBooksNothing) {
  testing::ScriptedBackend backend;
  backend.push(tl::unexpected(ModelError(ModelError::Http{500, "boom"})));
  ModelCallLog log(backend);
  const ChatResult result = chat_logged(log, "m", {Message::user("hi")}, {}, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "HTTP 500: boom");
  EXPECT_TRUE(log.records().empty());
  // The request did reach the backend, under the requested name; just the booking is skipped.
  ASSERT_EQ(backend.calls().size(), 1u);
  EXPECT_EQ(backend.calls()[0].model, "m");
}

}  // namespace
}  // namespace kavrik
