#pragma once
// AppStore: the one object that the screens of an open application watch.
// It owns the folder's engine and the record access and messaging the
// screens use, tells its listeners whenever the application changed (also
// when another process committed to app.db: a poll every 700 ms compares
// SQLite's data_version and the stored model version), and runs the
// application's automation process in the background. It gives the engine
// its idle turns (CorvantaApp::idleTurn) as tasks on the loop, one at a
// time, after opening and after each change, until the engine has none
// left: a large text index is built there, a chunk per turn.
//
// Disposing stops the poll; once a pending automation start has finished,
// the process is closed and only then the engine, so the runtime never
// writes into a closed database.
//
// Threading: use from the GUI thread; the poll and the automation
// start's answer arrive there as tasks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/run_loop.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/records/record_reader.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/store/automation_process.h"

namespace corvanta {

struct AppStoreOptions {
  // Starts the automations; may be null (then none run). Must outlive the
  // store and any start it has begun.
  AutomationStarter* automations = nullptr;
  // Supplies the mail transport once the automations started; none by
  // default, and then mail copies stay queued in the outbox.
  std::function<std::unique_ptr<MailTransport>()> mailTransport;
  // The person's time zone for the records; may be null (the system zone).
  const LocalTimeZone* zone = nullptr;
  // The engine's options (its clock).
  EngineOptions engine;
};

class AppStore {
 public:
  using ListenerId = std::uint64_t;

  // What the application's data and model were at the last notification:
  // the model version, SQLite's data_version (moved by other connections)
  // and the rows changed through the engine's own connection. Equal stamps
  // mean that nothing a screen reads has changed in between.
  struct ContentStamp {
    std::int64_t model = 0;
    std::int64_t data = 0;
    std::int64_t writes = 0;
    bool operator==(const ContentStamp&) const = default;
  };

  static constexpr base::Duration kPollInterval{700};
  static constexpr const char* kElsewhere =
      "This app is open in another window, which runs its automations";

  // Opens the folder's engine (its failures throw) and builds the store.
  static std::unique_ptr<AppStore> open(const std::string& folder, base::RunLoop& loop,
                                        AppStoreOptions options = {});
  // Builds the store over an open engine: reads the versions, starts the
  // poll and begins the automation start (never waits for it).
  AppStore(std::unique_ptr<CorvantaApp> app, std::string folder, base::RunLoop& loop,
           AppStoreOptions options = {});
  // Disposes the store when that has not happened.
  ~AppStore();
  AppStore(const AppStore&) = delete;
  AppStore& operator=(const AppStore&) = delete;

  // The engine; screens take the narrow face they need of it (ModelView,
  // ModelBatches, ConsentAsks, ChangeHistory, AgentTurns).
  CorvantaApp& app();
  // Records as the person (actor "human"), on the GUI thread over the
  // store's writer: every write goes through it, and so do the reads that
  // stay small whatever the data holds (a record by its id). A read that
  // grows with the data (a list, a count, a total, a search, a picker) goes
  // to reader() instead.
  Records& records();
  // The reader of the application's records off this thread (see
  // RecordReader), for screens that must never wait on the data; started on
  // first use. Shared, so that a screen that outlives the store may still
  // cancel its reads: dispose stops it (its running read stops at its next
  // progress check, later reads never run) and closes its connection. Must
  // not be asked for after dispose.
  std::shared_ptr<RecordReader> reader();
  // The reader when it has been started and the store is not disposed;
  // else null.
  RecordReader* startedReader();
  // The application's messages: inbox, notices, discussions, the chat log
  // and the outbox.
  Messaging& messaging();
  const std::string& folder() const;
  // The running automation process; null while it starts, when it failed,
  // or after dispose.
  AutomationProcess* process() const;
  // Why automations do not run, when they do not.
  const std::optional<std::string>& problem() const;
  std::int64_t dataVersion() const;
  std::int64_t modelVersion() const;
  // How many change notifications there were.
  std::int64_t changes() const;
  // The content at the last notification (or at opening); screens compare
  // it to skip rebuilding on a notification that changed nothing.
  ContentStamp contentStamp() const;
  bool disposed() const;
  // True once a disposed store has closed its automation process and its
  // engine: the folder's runtime lock is free again. A start still under
  // way when the store was disposed delays this until its answer arrives.
  bool closed() const;

  // The engine's model, reloaded first when a newer one is stored.
  const AppModel& model();

  // Listeners are called on every notification, in the order added.
  ListenerId listen(std::function<void()> listener);
  void unlisten(ListenerId id);

  // Re-reads both versions and notifies, unconditionally: for writes made
  // through the store's own connection, which do not move data_version.
  void changed();
  // One poll: notifies when data_version or the model version moved.
  void pollOnce();
  // Stops the store; see the class comment. Returns at once.
  void dispose();

 private:
  struct Shared;
  std::shared_ptr<Shared> _shared;
};

}  // namespace corvanta
