/*
 * Checks how a web event hub numbers, formats and delivers events. Each test makes a fresh hub, so
 * expected ids count from 1. Emit calls send events into the hub, and a receiver reads them back
 * in batches through poll or wait_for. A receiver must subscribe before the events it is meant to
 * read.
 */
#include "kavrik_general/events/web_event_hub.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kavrik::general {
namespace {

std::vector<std::string> wires(const WebEventBatch& batch) {
  std::vector<std::string> out;
  for (const auto& event : batch.events) out.push_back(event->wire);
  return out;
}

TEST(WebEventHub, NumbersFromOneAndUsesUpIdsWithoutReceivers) {
  auto hub = WebEventHub::make();
  emit_note(*hub, "lost");
  // The id is spent although nobody was subscribed, so the receiver's first event below carries id
  // 2.
  EXPECT_EQ(hub->last_id(), 1u);
  auto receiver = hub->subscribe();
  emit_web_event(*hub, "tok", "hi");
  const WebEventBatch batch = receiver->poll();
  EXPECT_EQ(wires(batch),
            (std::vector<std::string>{"data: {\"id\":2,\"type\":\"tok\",\"data\":\"hi\"}\n\n"}));
  EXPECT_EQ(batch.lost, 0u);
}

TEST(WebEventHub, ExtraMembersFollowDataAndReplaceInPlace) {
  auto hub = WebEventHub::make();
  auto receiver = hub->subscribe();
  emit_web_event(*hub, "ask", base::Json{{"tool", "bash"}}, base::Json{{"ask_id", "q1"}});
  // The extra "type" overwrites "tok" in its existing second position, while the new "ask_id"
  // lands after "data".
  emit_web_event(*hub, "tok", "x", base::Json{{"ask_id", "q2"}, {"type", "note"}});
  EXPECT_EQ(
      wires(receiver->poll()),
      (std::vector<std::string>{
          "data: {\"id\":1,\"type\":\"ask\",\"data\":{\"tool\":\"bash\"},\"ask_id\":\"q1\"}\n\n",
          "data: {\"id\":2,\"type\":\"note\",\"data\":\"x\",\"ask_id\":\"q2\"}\n\n"}));
}

TEST(WebEventHub, ReceiverSeesOnlyEventsSentAfterItSubscribed) {
  auto hub = WebEventHub::make();
  auto early = hub->subscribe();
  emit_note(*hub, "one");
  auto late = hub->subscribe();
  emit_note(*hub, "two");
  EXPECT_EQ(early->poll().events.size(), 2u);
  const WebEventBatch batch = late->poll();
  ASSERT_EQ(batch.events.size(), 1u);
  EXPECT_EQ(batch.events[0]->id, 2u);
  EXPECT_EQ(hub->receiver_count(), 2u);
  // Destroying the receiver is what unsubscribes it; no separate call is made.
  late.reset();
  EXPECT_EQ(hub->receiver_count(), 1u);
}

TEST(WebEventHub, LaggingReceiverSkipsToOldestHeldEventAndCarriesOn) {
  auto hub = WebEventHub::make();
  auto receiver = hub->subscribe();
  for (int i = 0; i < 5000; ++i) emit_web_event(*hub, "tok", std::to_string(i));
  const WebEventBatch batch = receiver->poll();
  // Ids 1 to 5000 were sent and only the newest kWebEventRing are held, so the rest count as lost.
  // This needs a ring smaller than 5000.
  EXPECT_EQ(batch.lost, 5000u - kWebEventRing);
  ASSERT_EQ(batch.events.size(), kWebEventRing);
  EXPECT_EQ(batch.events.front()->id, 5000u - kWebEventRing + 1);
  EXPECT_EQ(batch.events.back()->id, 5000u);
  emit_note(*hub, "after");
  const WebEventBatch next = receiver->poll();
  ASSERT_EQ(next.events.size(), 1u);
  EXPECT_EQ(next.events[0]->id, 5001u);
  // The loss was reported with the previous batch and is not counted again.
  EXPECT_EQ(next.lost, 0u);
}

TEST(WebEventHub, EveryReceiverSeesTheSameOrderUnderConcurrentPublishers) {
  auto hub = WebEventHub::make();
  auto first = hub->subscribe();
  auto second = hub->subscribe();
  std::vector<std::thread> publishers;
  for (int t = 0; t < 4; ++t) {
    publishers.emplace_back([&hub] {
      for (int i = 0; i < 200; ++i) emit_note(*hub, "n");
    });
  }
  // Joining first makes all 4 * 200 = 800 events present before the single poll. The ring must
  // hold at least 800, or the size check fails.
  for (auto& publisher : publishers) publisher.join();
  const auto a = first->poll();
  const auto b = second->poll();
  ASSERT_EQ(a.events.size(), 800u);
  EXPECT_EQ(wires(a), wires(b));
  EXPECT_EQ(hub->last_id(), 800u);
}

TEST(WebEventHub, WaitingReceiverWakesOnSendAndOnClose) {
  auto hub = WebEventHub::make();
  auto receiver = hub->subscribe();
  // The send may come before or during the wait, so the loop below accepts either order and
  // retries on an empty batch.
  std::thread publisher([&hub] { emit_note(*hub, "wake"); });
  WebEventBatch batch;
  while (batch.events.empty()) batch = receiver->wait_for(std::chrono::minutes(1));
  publisher.join();
  EXPECT_EQ(batch.events[0]->id, 1u);
  std::thread closer([&hub] { hub->close(); });
  // Closing may also win the race, so a wait begun afterwards must still report it.
  EXPECT_TRUE(receiver->wait_for(std::chrono::minutes(1)).closed);
  closer.join();
}

}  // namespace
}  // namespace kavrik::general
