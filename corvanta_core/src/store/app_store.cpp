// The change-notifying store over one open application.

#include "corvanta_core/store/app_store.h"

#include <chrono>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/log.h"
#include "base/sqlite.h"
#include "engine/app_access.h"

namespace corvanta {

// Everything the store owns. The automation start's answer may arrive after
// the AppStore object is gone; it holds this, not the store.
struct AppStore::Shared {
  std::unique_ptr<CorvantaApp> app;
  std::unique_ptr<Records> records;
  std::shared_ptr<RecordReader> reader;
  std::string folder;
  base::RunLoop& loop;
  AppStoreOptions options;
  std::unique_ptr<AutomationProcess> process;
  std::unique_ptr<MailTransport> mail;
  std::optional<std::string> problem;
  std::int64_t dataVersion = 0;
  // Rows changed through the engine's connection, at the last notification.
  std::int64_t writes = 0;
  std::int64_t modelVersion = 0;
  std::int64_t changes = 0;
  bool disposed = false;
  bool starting = false;
  bool closed = false;
  std::optional<base::RunLoop::TimerId> pollTimer;
  std::vector<std::pair<ListenerId, std::function<void()>>> listeners;
  ListenerId nextListener = 1;
  // This, for the tasks the store posts to itself.
  std::weak_ptr<Shared> self;
  // Whether an idle turn of the engine is posted.
  bool idleQueued = false;

  Shared(std::unique_ptr<CorvantaApp> engine, std::string path, base::RunLoop& runLoop,
         AppStoreOptions storeOptions)
      : app(std::move(engine)),
        folder(std::move(path)),
        loop(runLoop),
        options(std::move(storeOptions)) {}

  std::int64_t readDataVersion() {
    return detail::AppAccess::db(*app).scalarInt("PRAGMA data_version");
  }

  void notify() {
    // A listener may add or remove listeners, or dispose the store.
    const auto snapshot = listeners;
    for (const auto& [id, listener] : snapshot) {
      if (disposed) return;
      listener();
    }
  }

  std::int64_t readWrites() { return detail::AppAccess::db(*app).totalChanges(); }

  // Posts the engine's next idle turn (a chunk of a text index build, the
  // log's cut), once: posted tasks run one per pass of the loop, so the
  // screens' events come between the turns.
  // How long an idle turn that waits for the log's copy waits.
  static constexpr std::chrono::milliseconds kIdleWait{10};

  void queueIdleTurn() {
    if (idleQueued || disposed) return;
    idleQueued = true;
    loop.post([weak = self] {
      std::shared_ptr<Shared> shared = weak.lock();
      if (!shared) return;
      shared->idleQueued = false;
      if (shared->disposed) return;
      if (!shared->app->idleTurn()) return;
      if (!shared->app->idleWaitsOnLog()) return shared->queueIdleTurn();
      shared->idleQueued = true;
      shared->loop.startTimer(kIdleWait, [weak] {
        std::shared_ptr<Shared> again = weak.lock();
        if (!again) return;
        again->idleQueued = false;
        again->queueIdleTurn();
      });
    });
  }

  // While an import's long statement has the engine's connection, nothing
  // is read: the next poll after it sees what changed.
  void changed() {
    if (app->writerLent()) return;
    dataVersion = readDataVersion();
    modelVersion = app->version();
    writes = readWrites();
    ++changes;
    queueIdleTurn();
    notify();
  }

  void poll() {
    if (app->writerLent()) return;
    const std::int64_t data = readDataVersion();
    const std::int64_t model = app->version();
    if (data == dataVersion && model == modelVersion) return;
    dataVersion = data;
    modelVersion = model;
    writes = readWrites();
    ++changes;
    queueIdleTurn();
    notify();
  }

  void closeEngine() {
    if (process) {
      try {
        process->close();
      } catch (const std::exception& error) {
        base::logger("corvanta.store")->warn("closing the automations failed: {}", error.what());
      }
      process.reset();
    }
    records.reset();
    if (app) app->close();
    closed = true;
  }

  static void started(const std::shared_ptr<Shared>& self, AutomationStartResult result) {
    self->starting = false;
    if (self->disposed) {
      if (result) self->process = std::move(*result);
      self->closeEngine();
      return;
    }
    if (result) {
      self->process = std::move(*result);
      std::weak_ptr<Shared> weak = self;
      self->process->listenWrote([weak] {
        std::shared_ptr<Shared> shared = weak.lock();
        if (shared && !shared->disposed) shared->changed();
      });
      self->mail.reset();
      if (self->options.mailTransport) self->mail = self->options.mailTransport();
    } else if (result.error().directoryInUse) {
      self->problem = kElsewhere;
    } else {
      self->problem = "Automations could not start: " + result.error().text;
    }
    self->notify();
  }

  static void beginStart(const std::shared_ptr<Shared>& self) {
    if (self->disposed || self->options.automations == nullptr) return;
    self->starting = true;
    std::weak_ptr<Shared> weak = self;
    auto done = [self](AutomationStartResult result) {
      // Answered on the loop, never inside the caller's own frames.
      self->loop.post([self, result = std::make_shared<AutomationStartResult>(std::move(result))] {
        started(self, std::move(*result));
      });
    };
    try {
      self->options.automations->start(*self->app, done);
    } catch (const std::exception& error) {
      done(tl::unexpected(AutomationStartFailure{false, error.what()}));
    }
  }
};

std::unique_ptr<AppStore> AppStore::open(const std::string& folder, base::RunLoop& loop,
                                         AppStoreOptions options) {
  std::unique_ptr<CorvantaApp> app = CorvantaApp::open(folder, options.engine);
  return std::make_unique<AppStore>(std::move(app), folder, loop, std::move(options));
}

AppStore::AppStore(std::unique_ptr<CorvantaApp> app, std::string folder, base::RunLoop& loop,
                   AppStoreOptions options)
    : _shared(
          std::make_shared<Shared>(std::move(app), std::move(folder), loop, std::move(options))) {
  Shared& shared = *_shared;
  shared.records =
      std::make_unique<Records>(*shared.app, RecordsOptions{"human", true, shared.options.zone});
  shared.dataVersion = shared.readDataVersion();
  shared.modelVersion = shared.app->version();
  shared.writes = shared.readWrites();
  Shared* raw = _shared.get();
  shared.pollTimer = loop.startRepeating(kPollInterval, [raw] { raw->poll(); });
  shared.self = _shared;
  std::weak_ptr<Shared> weak = _shared;
  loop.post([weak] {
    if (std::shared_ptr<Shared> self = weak.lock()) Shared::beginStart(self);
  });
  // A build the engine left for later (its open, an earlier run) goes on.
  shared.queueIdleTurn();
}

AppStore::~AppStore() { dispose(); }

CorvantaApp& AppStore::app() { return *_shared->app; }
Records& AppStore::records() { return *_shared->records; }
std::shared_ptr<RecordReader> AppStore::reader() {
  Shared& shared = *_shared;
  CHECK(!shared.disposed, "the reader of a disposed store");
  if (!shared.reader) {
    shared.reader =
        std::make_shared<RecordReader>(shared.folder, RecordReaderOptions{shared.options.zone});
  }
  return shared.reader;
}
RecordReader* AppStore::startedReader() { return _shared->reader.get(); }
Messaging& AppStore::messaging() { return detail::AppAccess::messaging(*_shared->app); }
const std::string& AppStore::folder() const { return _shared->folder; }
AutomationProcess* AppStore::process() const { return _shared->process.get(); }
const std::optional<std::string>& AppStore::problem() const { return _shared->problem; }
std::int64_t AppStore::dataVersion() const { return _shared->dataVersion; }
std::int64_t AppStore::modelVersion() const { return _shared->modelVersion; }
std::int64_t AppStore::changes() const { return _shared->changes; }
AppStore::ContentStamp AppStore::contentStamp() const {
  return {_shared->modelVersion, _shared->dataVersion, _shared->writes};
}
bool AppStore::disposed() const { return _shared->disposed; }
bool AppStore::closed() const { return _shared->closed; }

const AppModel& AppStore::model() {
  _shared->app->refresh();
  return _shared->app->model();
}

AppStore::ListenerId AppStore::listen(std::function<void()> listener) {
  const ListenerId id = _shared->nextListener++;
  _shared->listeners.emplace_back(id, std::move(listener));
  return id;
}

void AppStore::unlisten(ListenerId id) {
  std::erase_if(_shared->listeners, [id](const auto& entry) { return entry.first == id; });
}

void AppStore::changed() { _shared->changed(); }

void AppStore::pollOnce() { _shared->poll(); }

void AppStore::dispose() {
  Shared& shared = *_shared;
  if (shared.disposed) return;
  shared.disposed = true;
  if (shared.pollTimer) shared.loop.cancel(*shared.pollTimer);
  shared.pollTimer.reset();
  shared.listeners.clear();
  // Its running read stops at its next progress check.
  if (shared.reader) shared.reader->stop();
  shared.reader.reset();
  // A start still under way closes the process and the engine when it ends.
  if (!shared.starting) shared.closeEngine();
}

}  // namespace corvanta
