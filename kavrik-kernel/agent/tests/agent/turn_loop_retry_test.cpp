/*
 * Drives whole turns against a backend that fails on purpose and checks how the loop reacts to
 * each kind of ModelError. Every test queues failures and replies on the scripted backend, which
 * hands them out one per request, then runs the turn and reads the returned result, the Line
 * events and the recorded requests. The number in brackets at the start of a line is the request
 * it belongs to, so the lines show which failure caused which step. Some endings come back as an
 * error and others as a normal conversation, a difference callers depend on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/turn_harness.h"
#include "kavrik_agent/agent/turn_loop.h"
#include "kavrik_conversation/sessions/session_files.h"

namespace kavrik {
namespace {

using ::testing::HasSubstr;
using testing::model_failure;
using testing::text_reply;
using testing::TurnHarness;

// Compared with whole message contents by ==, so it has to equal the loop's own text character for
// character; a changed word would make the count of notes zero.
constexpr std::string_view kRetryContinueNote =
    "\u26A0\uFE0F System note: the previous request hit a server error. Carry on from the "
    "progress you already have; try a different formulation or move on to the next step.";

std::vector<Message> retry_task() { return {Message::system("sys"), Message::user("do it")}; }

ModelError http(std::uint16_t status, std::string body) {
  return ModelError::Http{status, std::move(body)};
}

// A 400 whose text matches no known repair ends the turn after one request, and the error kind and
// text reach the caller. The session is named so that the save can be checked as well.
TEST(TurnLoopRetryTest, UnrepairedClientErrorStopsWithTheOllamaError) {
  TurnHarness harness;
  harness.backend().push(model_failure(http(400, "bad field")));
  auto result = harness.run(retry_task(), std::string("c0"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), KernelErrorKind::Ollama);
  EXPECT_EQ(result.error().text(), "model server: HTTP 400: bad field");
  EXPECT_TRUE(
      harness.has_line("[1] API 4xx error (retrying is pointless, stopped): HTTP 400: bad field"));
  // The conversation was saved before the error came back.
  EXPECT_TRUE(load_session_messages(harness.agent().sessions_dir, "c0").has_value());
  // Being the last line, it shows that the save follows the decision to stop.
  EXPECT_EQ(harness.lines().back(), "[session saved: c0]");
}

// The loop recognises the decoding complaint in the 400's text, takes the image out of the
// conversation and sends it again, so one failure and one reply make two requests.
TEST(TurnLoopRetryTest, RepairedClientErrorIsRetriedAtOnce) {
  TurnHarness harness;
  Message image_user = Message::user("what is on it?");
  image_user.images = {"QUJD"};
  harness.backend().push(model_failure(http(400, "failed to decode image")));
  harness.backend().push(text_reply("a cat"));
  auto result = harness.run({Message::system("sys"), image_user});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(harness.has_line(
      "[1] repaired request (the server could not decode an attached image; removed it), "
      "retrying"));
  ASSERT_EQ(harness.backend().calls().size(), 2u);
  // Index 0 is the system message, so index 1 is the user's message, still in its place but
  // without the image.
  EXPECT_TRUE(harness.backend().calls()[1].messages[1].images.empty());
  EXPECT_TRUE(harness.has_line("[2] text reply ends the turn (coding)"));
}

// A server that cannot decode images, while a file tool queues a new image
// before every request.
class ImageRefuser : public testing::ScriptedBackend {
 public:
  explicit ImageRefuser(std::filesystem::path queue) : queue_(std::move(queue)) {}
  ChatResult chat(std::string_view model, const std::vector<Message>& messages,
                  const std::vector<base::Json>& tools, const OnDelta& on_delta) override {
    // The queue is refilled during each request so that the next one attaches an image again.
    // Without it the second failure would find no image to remove and would stop the turn early.
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // base class answers.
    std::ofstream(queue_) << R"([{"path":"shot.png","b64":"QUJD"}])";
    return ScriptedBackend::chat(model, messages, tools, on_delta);
  }

 private:
  std::filesystem::path queue_;
};

TEST(TurnLoopRetryTest, SixthRepairedFailureStops) {
  base::testing::TempDir folder("kavrik-images");
  auto refuser = std::make_unique<ImageRefuser>(folder / ".qv_pending_images.json");
  // chat writes the queue for the following request only, so the image for request 1 has to be put
  // there beforehand.
  std::ofstream(folder / ".qv_pending_images.json") << R"([{"path":"a.png","b64":"QUJD"}])";
  // The reference is taken before the pointer is moved into the harness. The object stays at the
  // same address and lives as long as the harness owns it.
  ImageRefuser& backend = *refuser;
  TurnHarness harness(std::move(refuser), "coding");
  // The loop looks for the queue file in state_dir, so this must be the folder the backend writes
  // to.
  harness.agent().settings.state_dir = folder.path();
  // The first five failures are each repaired and sent again; the sixth is just as repairable but
  // stops the turn, which keeps a server that refuses every image from looping forever.
  for (int i = 0; i < 6; ++i) backend.push(model_failure(http(400, "invalid image data")));
  auto result = harness.run(retry_task());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(backend.calls().size(), 6u);
  // Lines before a request carry the number of that request.
  EXPECT_TRUE(harness.has_line("[1] \U0001F5BC attached 1 image(s) (multimodal input)"));
  EXPECT_TRUE(harness.has_line("[6] \U0001F5BC attached 1 image(s) (multimodal input)"));
  EXPECT_TRUE(harness.has_line(
      "[5] repaired request (the server could not decode an attached image; removed it), "
      "retrying"));
  EXPECT_TRUE(harness.has_line(
      "[6] API 4xx error (retrying is pointless, stopped): HTTP 400: invalid image data"));
}

// The status is 500, but the text decides: a prompt that is too long leads to compaction and a new
// request instead of the wait used for other server errors.
TEST(TurnLoopRetryTest, ContextOverflowCompactsAndRetries) {
  TurnHarness harness;
  harness.backend().push(model_failure(http(500, "prompt is too long")));
  harness.backend().push(text_reply("ok"));
  ASSERT_TRUE(harness.run(retry_task()).has_value());
  EXPECT_TRUE(harness.has_line(
      "[1] \u26A0\uFE0F context-overflow error \u2192 forcing L3 compaction and retrying"));
  EXPECT_EQ(harness.backend().calls().size(), 2u);
}

TEST(TurnLoopRetryTest, ServerErrorsBackOffRecoverThenRestartTheEngine) {
  TurnHarness harness;
  harness.backend().set_restart_outcome(RestartOutcome::Restarted);
  // Four equal failures walk through the stages: request 1 waits 3s, request 2 adds the continue
  // note, request 4 restarts the engine, and request 5 gets the reply.
  for (int i = 0; i < 4; ++i) harness.backend().push(model_failure(http(500, "boom")));
  harness.backend().push(text_reply("ok"));
  auto result = harness.run(retry_task());
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(harness.has_line("[1] API error: HTTP 500: boom (retry 1, wait 3s)"));
  EXPECT_TRUE(
      harness.has_line("[2] 500 error, injected a continue note (breaks the dead-loop path)"));
  // The note is not given twice in a row.
  std::size_t notes = 0;
  // The comparison yields 0 or 1, so the sum is the number of notes in the final conversation.
  for (const Message& message : *result) notes += message.content == kRetryContinueNote;
  EXPECT_EQ(notes, 1u);
  // The restart line shows the failures that led to it, not the reset count.
  EXPECT_TRUE(harness.has_line(
      "[4] 4 consecutive 500s \u2192 ollama process judged degraded, restarting automatically "
      "(1/3)..."));
  EXPECT_TRUE(harness.has_line("[4] \u2713 ollama restarted, resuming the task"));
  EXPECT_EQ(harness.backend().calls().size(), 5u);
}

// An OpenAI-compatible server cannot be restarted, and under
// --no-start-engine the engine is not kavrik's to restart: both recover.
TEST(TurnLoopRetryTest, EnginesKavrikMayNotRestartRecoverInstead) {
  struct Case {
    RestartOutcome outcome;
    bool no_start_engine;
  };
  // In the second case the backend would report a successful restart, so the expected line can
  // come only from the no_start_engine setting.
  for (const Case& c :
       {Case{RestartOutcome::NotApplicable, false}, Case{RestartOutcome::Restarted, true}}) {
    TurnHarness harness;
    harness.agent().settings.no_start_engine = c.no_start_engine;
    harness.backend().set_restart_outcome(c.outcome);
    for (int i = 0; i < 4; ++i) harness.backend().push(model_failure(http(500, "boom")));
    harness.backend().push(text_reply("ok"));
    ASSERT_TRUE(harness.run(retry_task()).has_value());
    EXPECT_TRUE(harness.has_line(
        "[4] 4 consecutive 500s (this engine cannot be restarted by kavrik; compacting and "
        "retrying)"))
        << c.no_start_engine;
  }
}

TEST(TurnLoopRetryTest, UnreachableEngineUnderNoStartEngineStops) {
  TurnHarness harness;
  harness.agent().settings.no_start_engine = true;
  // One failure is enough, since the turn stops without a retry; a further request would find
  // nothing queued.
  harness.backend().push(model_failure(ModelError::NotReachable{"connection refused"}));
  auto result = harness.run(retry_task());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(),
            "model server: not reachable (connection refused); kavrik does not start the engine "
            "under --no-start-engine");
  EXPECT_TRUE(harness.has_line(
      "[1] engine not reachable and not ours to start (--no-start-engine), stopped: not "
      "reachable (connection refused)"));
}

TEST(TurnLoopRetryTest, EighthFailureInARowGivesUp) {
  TurnHarness harness;
  for (int i = 0; i < 8; ++i) harness.backend().push(model_failure(ModelError::Other{"odd"}));
  auto result = harness.run(retry_task(), std::string("b8"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), KernelErrorKind::Ollama);
  std::vector<std::string> waits;
  // Keeps the retry lines alone, so other lines the loop prints between them do not disturb the
  // comparison.
  for (const std::string& line : harness.lines()) {
    if (line.find("API error: odd") != std::string::npos) waits.push_back(line);
  }
  // The wait starts at 3s and doubles up to a ceiling of 60s: after 48s the next step would be 96s
  // and is cut to 60s. The eighth failure still prints its wait line before the turn gives up.
  EXPECT_EQ(waits, (std::vector<std::string>{
                       "[1] API error: odd (retry 1, wait 3s)",
                       "[2] API error: odd (retry 2, wait 6s)",
                       "[3] API error: odd (retry 3, wait 12s)",
                       "[4] API error: odd (retry 4, wait 24s)",
                       "[5] API error: odd (retry 5, wait 48s)",
                       "[6] API error: odd (retry 6, wait 60s)",
                       "[7] API error: odd (retry 7, wait 60s)",
                       "[8] API error: odd (retry 8, wait 60s)",
                   }));
  EXPECT_TRUE(harness.has_line(
      "===== FAILED: repeated ollama errors (still failing after restart), stopped. Fix the "
      "engine and resume to continue from the checkpoint ====="));
  EXPECT_TRUE(load_session_messages(harness.agent().sessions_dir, "b8").has_value());
}

// A read timeout is an ending, not an error: the result holds a conversation, and the session's
// status says "timeout". The second reply is queued so that a resend would show up as a second
// request.
TEST(TurnLoopRetryTest, ReadTimeoutEndsTheTurnAndIsNeverResent) {
  TurnHarness harness;
  harness.backend().push(model_failure(ModelError::ReadTimeout{true}));
  harness.backend().push(text_reply("must not be asked"));
  auto result = harness.run(retry_task(), std::string("to"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(harness.backend().calls().size(), 1u);
  EXPECT_TRUE(harness.has_line(
      "[1] \u23F1 reply timeout mid-reply: nothing for 240s, turn ended, not resent"));
  ASSERT_EQ(harness.count<TurnEvent::Error>(), 1u);
  EXPECT_EQ(read_session_meta(harness.agent().sessions_dir, "to").value("status", ""), "timeout");
}

// A host that stops the turn while the reply streams: the backend sees the
// flag and fails the call.
class CancelledMidCall : public testing::ScriptedBackend {
 public:
  ChatResult chat(std::string_view model, const std::vector<Message>& messages,
                  const std::vector<base::Json>& tools, const OnDelta& on_delta) override {
    // This is the flag the test later reads through agent().cancel. It is set before the base
    // class answers, so the stop falls inside the call and not ahead of it.
    attached()->store(true);
    return ScriptedBackend::chat(model, messages, tools, on_delta);
  }
};

TEST(TurnLoopRetryTest, CancelDuringTheCallEndsTheTurnWithoutRetrying) {
  TurnHarness harness(std::make_unique<CancelledMidCall>(), "coding");
  harness.backend().push(text_reply("cut short"));
  harness.backend().push(text_reply("never"));
  auto result = harness.run(retry_task());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(harness.backend().calls().size(), 1u);
  // The ending "(stream interrupted)" sets this stop apart from one seen before a request. The
  // turn leaves the flag set, so whoever set it has to clear it.
  EXPECT_TRUE(harness.has_line("[stopped] cancelled by user (stream interrupted)"));
  EXPECT_TRUE(harness.agent().cancel->load());
}

}  // namespace
}  // namespace kavrik
