#pragma once
// The parts of the engine that the rest of this library works with but the
// screens never see: the connection to app.db, the journal's next sequence
// number, the engine's own messaging and the path of a batch's steps.
// Records, messaging, the data operations and the store reach them here;
// nothing outside this library includes this header.
//
// Threading: the GUI thread, like the engine.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/record_reads.h"

namespace corvanta::detail {

class AppAccess {
 public:
  static base::Database& db(CorvantaApp& app) { return app.db(); }
  // The connection of the engine a read goes through (a reader's refuses
  // writes), for reads that prepare statements of their own.
  static base::Database& db(RecordReads reads) { return db(reads._records->app()); }
  static std::int64_t nextSeq(CorvantaApp& app) { return app.nextSeq(); }
  static Messaging& messaging(CorvantaApp& app) { return app.messaging(); }
  // The path every step of a batch takes: the operation run inside the
  // open transaction, its model adopted at once. The data operations apply
  // their own steps (the model operations of an import or a pattern) here.
  static OpResult applyStep(CorvantaApp& app, const std::string& op, const base::Json& args,
                            const std::string& actor, const std::optional<std::string>& turn) {
    return app.applyStep(op, args, actor, turn);
  }
  // The working model, kept so a step undone by a savepoint can put it back.
  static CorvantaApp::Remembered remember(CorvantaApp& app) { return app.remember(); }
  static void putBack(CorvantaApp& app, CorvantaApp::Remembered remembered) {
    app.putBack(std::move(remembered));
  }
  // The busy failure while an ImportJob holds the write transaction, for
  // the writes that open their own transaction (a record saved from a
  // screen).
  static void refuseHeldWrite(CorvantaApp& app) { app.refuseHeldWrite(); }
};

}  // namespace corvanta::detail
