/*
 * Covers two steps that bound how many images a conversation carries. prune_old_images returns a
 * trimmed copy, while attach_pending_images moves images from a queue file into the conversation
 * in place and then trims it too. Both keep at most two images in these cases, but they differ in
 * how far back they look.
 */
#include "kavrik_conversation/chat/prune_images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <base/testing/temp_dir.h>

namespace kavrik {
namespace {

using base::testing::readText;
using base::testing::TempDir;

// Ten messages with images on 3, 7 and 9 and the user's turns beginning at
// the given indices.
std::vector<Message> imaged_history(std::vector<std::size_t> user_starts) {
  std::vector<Message> messages(10, Message::assistant("a"));
  messages[0] = Message::system("s");
  for (const std::size_t start : user_starts) messages[start] = Message::user("task");
  // This runs after the user turns are set and overwrites the role, so a start given as 3, 7 or 9
  // would no longer be a user turn.
  for (const std::size_t at : {3, 7, 9}) {
    messages[at].role = Role::Tool;
    messages[at].images = {"img" + std::to_string(at)};
  }
  return messages;
}

std::vector<std::size_t> indices_with_images(const std::vector<Message>& messages) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!messages[i].images.empty()) indices.push_back(i);
  }
  return indices;
}

TEST(PruneOldImagesTest, KeepsTheTwoLatestOfTheLastUserTurn) {
  // The last user turn is at 5, so the image at 3 is too old while 7 and 9 stay. With the turn at
  // 8 below, 7 falls out as well although two would be allowed.
  EXPECT_EQ(indices_with_images(prune_old_images(imaged_history({1, 5}))),
            (std::vector<std::size_t>{7, 9}));
  EXPECT_EQ(indices_with_images(prune_old_images(imaged_history({1, 8}))),
            (std::vector<std::size_t>{9}));
  // Without a user turn every message counts.
  EXPECT_EQ(indices_with_images(prune_old_images(imaged_history({}))),
            (std::vector<std::size_t>{7, 9}));
  // The input stays as it was.
  const std::vector<Message> input = imaged_history({1, 8});
  (void)prune_old_images(input);
  EXPECT_EQ(indices_with_images(input), (std::vector<std::size_t>{3, 7, 9}));
}

TEST(PruneOldImagesTest, TheUserTurnTestTrimsFirst) {
  std::vector<Message> messages = imaged_history({1});
  // Despite the leading spaces this is recognised as tool output, not as a new turn. The turn
  // therefore still starts at 1 and both 7 and 9 stay; if index 8 counted, 9 alone would be left.
  messages[8] = Message::user("   [tool output follows]");
  EXPECT_EQ(indices_with_images(prune_old_images(messages)), (std::vector<std::size_t>{7, 9}));
}

// GoogleTest builds a new fixture object for each test, so the folder and its queue file are not
// shared between tests.
class AttachPendingImagesTest : public ::testing::Test {
 protected:
  std::filesystem::path queue() const { return dir_ / std::string(kPendingImagesFile); }
  TempDir dir_{"pending-images"};
};

TEST_F(AttachPendingImagesTest, AppendsToTheLastToolMessageAndEmptiesTheQueue) {
  dir_.write(std::string(kPendingImagesFile),
             R"([{"path":"a.png","b64":"AAA"},{"path":"b.png","b64":"BBB"}])");
  std::vector<Message> conversation = {Message::system("s"), Message::user("look"),
                                       Message::assistant("x"), Message::tool("read_file", "ok")};
  // The return value counts the attached images, which keep the order of the queue. The queue is
  // emptied by writing an empty list, not by deleting the file.
  EXPECT_EQ(attach_pending_images(conversation, dir_.path()), 2u);
  EXPECT_EQ(conversation[3].images, (std::vector<std::string>{"AAA", "BBB"}));
  EXPECT_EQ(readText(queue()), "[]");
}

TEST_F(AttachPendingImagesTest, SkipsEntriesWithoutATextImage) {
  // A bare number, an entry without b64 and one whose b64 is a number are passed over, which
  // leaves one image. There is no tool message here, so it goes to the user message.
  dir_.write(std::string(kPendingImagesFile), R"([1,{"path":"a"},{"b64":7},{"b64":"CCC"}])");
  std::vector<Message> conversation = {Message::user("look"), Message::assistant("x")};
  EXPECT_EQ(attach_pending_images(conversation, dir_.path()), 1u);
  EXPECT_EQ(conversation[0].images, (std::vector<std::string>{"CCC"}));
  EXPECT_EQ(readText(queue()), "[]");
}

TEST_F(AttachPendingImagesTest, NoTakerStillEmptiesTheQueue) {
  dir_.write(std::string(kPendingImagesFile), R"([{"b64":"AAA"}])");
  // Neither a tool nor a user message exists to take the image. The queue is cleared all the same,
  // so the image is dropped and not kept for a later call.
  std::vector<Message> conversation = {Message::system("s"), Message::assistant("x")};
  EXPECT_EQ(attach_pending_images(conversation, dir_.path()), 0u);
  EXPECT_EQ(readText(queue()), "[]");
}

TEST_F(AttachPendingImagesTest, MissingOrMalformedQueueIsLeftAlone) {
  std::vector<Message> conversation = imaged_history({1, 8});
  EXPECT_EQ(attach_pending_images(conversation, dir_.path()), 0u);
  EXPECT_FALSE(std::filesystem::exists(queue()));
  // The second text is valid JSON but an object where a list is expected, and it is treated like
  // broken text.
  for (const std::string text : {"{not json", R"({"b64":"AAA"})"}) {
    dir_.write(std::string(kPendingImagesFile), text);
    EXPECT_EQ(attach_pending_images(conversation, dir_.path()), 0u);
    EXPECT_EQ(readText(queue()), text);
  }
  // Nothing was trimmed either: with turns at 1 and 8, the image at 3 would have gone if the
  // trimming had run.
  EXPECT_EQ(indices_with_images(conversation), (std::vector<std::size_t>{3, 7, 9}));
}

TEST_F(AttachPendingImagesTest, DropsImagesOlderThanThePreviousUserTurn) {
  dir_.write(std::string(kPendingImagesFile), "[]");
  // User turns at 1, 5 and 8: images from 5 on may stay, two of them.
  std::vector<Message> conversation = imaged_history({1, 5, 8});
  // An empty queue still leads to trimming. Counting from the last turn at 8 would keep 9 alone;
  // counting from the one before it, at 5, keeps 7 and 9.
  EXPECT_EQ(attach_pending_images(conversation, dir_.path()), 0u);
  EXPECT_EQ(indices_with_images(conversation), (std::vector<std::size_t>{7, 9}));
}

}  // namespace
}  // namespace kavrik
