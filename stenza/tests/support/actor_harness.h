#pragma once
// A workflow journal in a temporary folder (real SqliteEventStore, snapshot
// manager, fake clock) and helpers that send a command to an actor and
// describe the events it journaled as "Type(value, ...)": the event's own
// text, number and list values in key order (maps and the graph left out).

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "chronikel/event_registry.h"
#include "chronikel/exceptions.h"
#include "chronikel/snapshot_manager.h"
#include "chronikel/sqlite_event_store.h"
#include "stenza/workflow_actor.h"
#include "stenza/workflow_actor_manager.h"
#include "stenza/workflow_events.h"
#include "support/temp_folder.h"

namespace stenza::testing {

inline std::string describe(const chronikel::Event& event) {
  chronikel::ValueMap map = event.toMap();
  std::string text = event.typeName() + "(";
  bool first = true;
  int index = 0;
  for (const auto& [key, value] : map) {
    if (index++ < 5 || key == "graphJson" || value.isMap()) continue;
    if (!first) text += ", ";
    first = false;
    if (value.isList()) {
      text += "[";
      for (std::size_t i = 0; i < value.asList().size(); ++i) {
        text += (i > 0 ? " " : "") + value.asList()[i].toString();
      }
      text += "]";
    } else {
      text += value.toString();
    }
  }
  return text + ")";
}

class ActorHarness {
 public:
  explicit ActorHarness(chronikel::SnapshotConfig config = {}) {
    registerWorkflowEvents(registry);
    store = chronikel::SqliteEventStore::open(folder / "journal.sqlite", registry, clock);
    snapshots = std::make_unique<chronikel::SnapshotManager>(config, *store, clock);
    manager = std::make_unique<WorkflowActorManager>(*store, *snapshots, clock);
  }

  static std::string persistenceId(const std::string& id) { return "workflow_" + id; }

  // The descriptions of the events the command journaled.
  std::vector<std::string> send(WorkflowActor& actor,
                                const std::shared_ptr<const WorkflowCommand>& command) {
    const std::string id = persistenceId(actor.id());
    const std::int64_t before = store->getHighestSequenceNumber(id);
    actor.commandHandler(command);
    std::vector<std::string> described;
    for (const chronikel::EventPtr& event : store->getEvents(id, before)) {
      described.push_back(describe(*event));
    }
    return described;
  }

  // The text of the error the command fails with; "<no error>" when none.
  std::string failure(WorkflowActor& actor, const std::shared_ptr<const WorkflowCommand>& command) {
    try {
      actor.commandHandler(command);
    } catch (const chronikel::ChronikelException& error) {
      return error.message();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "<no error>";
  }

  TempFolder folder;
  base::ManualClock clock;
  chronikel::EventRegistry registry;
  std::unique_ptr<chronikel::SqliteEventStore> store;
  std::unique_ptr<chronikel::SnapshotManager> snapshots;
  std::unique_ptr<WorkflowActorManager> manager;
};

}  // namespace stenza::testing
