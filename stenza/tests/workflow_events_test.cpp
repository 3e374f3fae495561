/*
 * Builds workflow events with a fixed id and time, writes them to a ValueMap and reads them back,
 * either through the registry, which finds the reader by the event's type name, or through the
 * event class's own fromMap. Round trips are judged by comparing maps, so key order and omitted
 * optionals can be checked along with the values. Other tests change one entry of a valid map to
 * pin down which gaps are filled with defaults and which are refused with a FormatError. The last
 * test covers what happens when registration is repeated on the same registry.
 */
#include "stenza/workflow_events.h"

#include <gtest/gtest.h>

#include "stenza/errors.h"

namespace stenza {
namespace {

using chronikel::Value;
using chronikel::ValueMap;

// Joins the keys in the map's own iteration order, which is what makes the order testable. The
// comma goes in only once something has been written, so keys a and b give "a,b" and an empty map
// gives an empty string.
std::string keysOf(const ValueMap& map) {
  std::string keys;
  for (const auto& [key, value] : map) keys += (keys.empty() ? "" : ",") + key;
  return keys;
}

JsonPtr json(base::Json value) { return std::make_shared<const base::Json>(std::move(value)); }

// Fixes both the id and the time, so two maps of the same event can be compared entry by entry. An
// event built without these fields does not carry "evt_1", a difference the fresh-id check in
// ReadingBack relies on.
chronikel::Event::Fields at(std::int64_t micros) {
  chronikel::Event::Fields fields;
  fields.eventId = "evt_1";
  fields.timestamp = chronikel::DateTime(micros, false);
  return fields;
}

chronikel::EventRegistry registry() {
  chronikel::EventRegistry registry;
  registerWorkflowEvents(registry);
  return registry;
}

TEST(WorkflowEventsTest, MapFormsHaveTheirKeysInOrderAndRoundTrip) {
  struct Case {
    chronikel::EventPtr event;
    const char* keys;
  };
  // Several rows differ only in their optionals: NodeCompletedEvent with std::nullopt stops at
  // "handle", with "b" it gains "nextNodeId". An absent optional must leave no key at all rather
  // than a null entry, and WorkflowCancelled without its optional adds nothing to the common keys.
  const Case cases[] = {
      {std::make_shared<WorkflowStarted>("i", "d", json({{"n", 1}}), "a", "{}", 2,
                                         std::vector<std::string>{"key"}, at(5)),
       "instanceId,definitionId,inputs,entryNodeId,graphJson,journalVersion,secretInputs"},
      {std::make_shared<NodeCompletedEvent>("a", json({{"v", 1}}), "default", std::nullopt, at(5)),
       "nodeId,output,handle"},
      {std::make_shared<NodeCompletedEvent>("a", json(base::Json::object()), "yes", "b", at(5)),
       "nodeId,output,handle,nextNodeId"},
      {std::make_shared<NodeParked>("a", "wait", "t", chronikel::DateTime(9000, false), "r", at(5)),
       "nodeId,kind,token,until,ref"},
      {std::make_shared<NodeFailedEvent>("a", "m", FailureKind::denied, "c.d", at(5)),
       "nodeId,errorMessage,errorKind,errorCode"},
      {std::make_shared<NodeRetryScheduled>("a", 1, std::chrono::microseconds(1900000),
                                            chronikel::DateTime(7000, false), "m",
                                            FailureKind::timeout, std::nullopt, at(5)),
       "nodeId,attempt,delayMs,fireAt,errorMessage,errorKind"},
      {std::make_shared<JoinArrived>("j", "p", "default", json({{"k", "v"}}), at(5)),
       "joinNodeId,fromNodeId,handle,upstreamOutput"},
      {std::make_shared<CompensationStarted>("failure", std::vector<std::string>{"b", "a"}, "c",
                                             at(5)),
       "trigger,queue,failedNodeId"},
      {std::make_shared<CompensationHalted>("b", std::vector<std::string>{"a"}, at(5)),
       "haltedAtForwardNodeId,pending"},
      {std::make_shared<WorkflowCompleted>(at(5)), ""},
      {std::make_shared<CompensationCompleted>(at(5)), ""},
      {std::make_shared<WorkflowCancelled>(std::nullopt, at(5)), ""},
  };
  const chronikel::EventRegistry events = registry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event->typeName());
    const ValueMap map = c.event->toMap();
    const std::string keys = keysOf(map);
    const std::string base = "eventId,timestamp,version,metadata,type";
    // The five common keys come first for all events. An event with no keys of its own needs the
    // separate branch, since joining would leave a trailing comma in the expected text.
    EXPECT_EQ(keys, std::string(c.keys).empty() ? base : base + "," + c.keys);
    EXPECT_EQ(map.find("type")->asText(), c.event->typeName());
    // Reading through the registry also proves that the "type" entry leads to the right reader.
    // Writing the result again and comparing maps catches a field lost on the way in either
    // direction.
    EXPECT_EQ(events.fromMap(map)->toMap(), map);
  }
}

// The fraction is cut off, not rounded: 1500700 microseconds are 1500.7 ms and must be written as
// 1500, where rounding would give 1501.
TEST(WorkflowEventsTest, DelaysAreWrittenInWholeMilliseconds) {
  const auto write = [](std::int64_t micros) {
    NodeRetryScheduled event("a", 1, std::chrono::microseconds(micros),
                             chronikel::DateTime(0, false), "m", FailureKind::timeout,
                             std::nullopt);
    return event.toMap().find("delayMs")->asInt();
  };
  EXPECT_EQ(write(1900000), 1900);
  EXPECT_EQ(write(1500700), 1500);
}

TEST(WorkflowEventsTest, ReadingBack) {
  ValueMap failed = NodeFailedEvent("a", "m", FailureKind::denied, std::nullopt, at(5)).toMap();
  // A failure kind that is not recognised falls back to internal, so a map with an unfamiliar word
  // can still be read.
  failed.set("errorKind", "bogus");
  EXPECT_EQ(NodeFailedEvent::fromMap(failed)->errorKind, FailureKind::internal);

  ValueMap started =
      WorkflowStarted("i", "d", json(base::Json::object()), "a", "{}", 2, {}, at(5)).toMap();
  EXPECT_EQ(started.find("journalVersion")->asInt(), 2);
  // Maps without these two keys must stay readable. A missing journalVersion reads as 0, and the
  // check below shows the reverse, that 0 is not written, so absence and 0 mean the same.
  started.erase("journalVersion");
  started.erase("secretInputs");
  EXPECT_EQ(WorkflowStarted::fromMap(started)->journalVersion, 0);
  EXPECT_FALSE(WorkflowStarted("i", "d", json(base::Json::object()), "a", "{}", 0, {})
                   .toMap()
                   .contains("journalVersion"));

  ValueMap noId = NodeStarted("a", at(5)).toMap();
  noId.erase("eventId");
  const std::string freshId = NodeStarted::fromMap(noId)->eventId();
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  // The id was erased from the map, so a value other than "evt_1" must have been generated while
  // reading.
  EXPECT_EQ(freshId.rfind("evt_", 0), 0u);
  EXPECT_NE(freshId, "evt_1");

  ValueMap millis = NodeStarted("a", at(5)).toMap();
  // A plain integer timestamp counts milliseconds, while the event holds microseconds: 1500
  // becomes 1500000.
  millis.set("timestamp", std::int64_t{1500});
  EXPECT_EQ(NodeStarted::fromMap(millis)->timestamp().microsSinceEpoch(), 1500000);

  ValueMap completed =
      NodeCompletedEvent("a", json(base::Json::object()), "h", std::nullopt, at(5)).toMap();
  EXPECT_FALSE(NodeCompletedEvent::fromMap(completed)->nextNodeId.has_value());
}

TEST(WorkflowEventsTest, RefusesMapsThatDoNotReadBack) {
  struct Case {
    const char* key;
    Value value;
    const char* message;
  };
  const Case cases[] = {
      {"timestamp", Value(), "unexpected timestamp shape: null"},
      {"timestamp", 2.5, "unexpected timestamp shape: double"},
      {"timestamp", "noon", "Invalid date format: noon"},
      {"nodeId", 3, "NodeParked \"nodeId\" must be text, got int"},
      {"until", "later", "Invalid date format: later"},
      {"metadata", "m", "NodeParked \"metadata\" must be a map or null, got String"},
  };
  for (const Case& c : cases) {
    // Each case starts again from a valid map and changes a single key, so the message can only
    // come from that key.
    ValueMap map = NodeParked("a", "wait", std::nullopt, std::nullopt, std::nullopt, at(5)).toMap();
    // A null value in the table stands for removing the key. The message for the removed timestamp
    // still says "null", so an absent key and a null one are reported alike.
    if (c.value.isNull()) {
      map.erase(c.key);
    } else {
      map.set(c.key, c.value);
    }
    try {
      NodeParked::fromMap(map);
      // ADD_FAILURE records the problem and lets the loop go on to the remaining cases, where FAIL
      // would leave the test.
      ADD_FAILURE() << c.key << " was accepted";
    } catch (const FormatError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(WorkflowEventsTest, RegistersEachTypeOnce) {
  chronikel::EventRegistry events;
  registerWorkflowEvents(events);
  // The throwing reader acts as a marker. Registering a name that is already there replaces its
  // reader, so if the second registerWorkflowEvents call registered again, the marker would be
  // gone and fromMap would succeed.
  events.registerType("NodeStarted", [](const ValueMap&) -> chronikel::EventPtr {
    throw std::runtime_error("replaced");
  });
  // A second call leaves the registry alone: the replacement stays.
  registerWorkflowEvents(events);
  EXPECT_THROW(events.fromMap(NodeStarted("a", at(5)).toMap()), std::runtime_error);
  for (const char* type : {"WorkflowStarted", "CompensationHalted", "WaitRegistered",
                           "NodeRetryExhausted", "CallbackResolvedEvent"}) {
    EXPECT_EQ(events.schemaVersion(type), 1) << type;
  }
}

}  // namespace
}  // namespace stenza
