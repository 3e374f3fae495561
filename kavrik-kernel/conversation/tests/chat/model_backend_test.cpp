/*
 * Checks the contract between a model backend and its caller through the scripted backend: replies
 * queued with push come out of chat in order, streamed piece by piece to the callback. The
 * attached cancel flag is shared with the caller, and chat looks at it before it delivers
 * anything.
 */
#include "kavrik_conversation/chat/model_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted_backend.h"

namespace kavrik {
namespace {

ChatReply reply_with(std::string content, std::optional<std::string> thinking) {
  ChatReply reply;
  reply.message.content = std::move(content);
  reply.message.thinking = std::move(thinking);
  reply.done_reason = "stop";
  return reply;
}

TEST(ModelBackendTest, CancelFlagIsSharedAndReleasedOnReplace) {
  testing::ScriptedBackend backend;
  CancelFlag first = make_cancel_flag();
  backend.attach(first);
  // One reference is the test's own and one is the backend's. Attaching another flag has to bring
  // this back to 1, or old flags would pile up in the backend.
  EXPECT_EQ(first.use_count(), 2);
  CancelFlag second = make_cancel_flag();
  backend.attach(second);
  EXPECT_EQ(first.use_count(), 1);
  backend.attach(nullptr);
  EXPECT_EQ(second.use_count(), 1);
  // With no flag attached, the backend counts as not cancelled.
  EXPECT_FALSE(is_cancelled(backend.attached()));
}

TEST(ModelBackendTest, ScriptedBackendStreamsAndHonoursTheFlag) {
  testing::ScriptedBackend backend;
  CancelFlag flag = make_cancel_flag();
  backend.attach(flag);
  backend.push(reply_with("hello", "pondering"));
  backend.push(reply_with("never shown", std::nullopt));

  std::vector<std::pair<StreamDeltaKind, std::string>> pieces;
  const OnDelta collect = [&](const StreamDelta& d) { pieces.emplace_back(d.kind, d.text); };
  const std::vector<Message> conversation = {Message::user("hi")};
  ChatResult first = backend.chat("m", conversation, {}, collect);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->message.role, Role::Assistant);
  // The scripted backend sends the text before the thinking.
  EXPECT_EQ(pieces,
            (std::vector<std::pair<StreamDeltaKind, std::string>>{
                {StreamDeltaKind::Text, "hello"}, {StreamDeltaKind::Thinking, "pondering"}}));

  flag->store(true);
  pieces.clear();
  ChatResult second = backend.chat("m", conversation, {}, collect);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "cancelled by user");
  EXPECT_TRUE(pieces.empty());
  // The cancelled call is recorded too, so the count is 2 although one reply was delivered.
  ASSERT_EQ(backend.calls().size(), 2u);
  EXPECT_EQ(backend.calls()[0].messages, conversation);
}

}  // namespace
}  // namespace kavrik
