#pragma once
// Waits, in a screen benchmark, until the store's reader has answered every
// read the screens asked for and the answers (and the reads they start in
// turn) have been taken on this thread. What the screens read ahead in the
// reader's background is not waited for: a person does not wait for it.

#include <QtCore/QCoreApplication>

#include <cstdint>

#include "corvanta_core/records/record_reader.h"
#include "corvanta_core/store/app_store.h"

namespace bench {

inline void answered(corvanta::AppStore& store) {
  for (int quiet = 0; quiet < 2;) {
    corvanta::RecordReader* reader = store.startedReader();
    if (reader == nullptr) return;
    const std::int64_t posted = reader->counts().posted;
    reader->waitAsked();
    QCoreApplication::processEvents();
    quiet = reader->counts().posted == posted ? quiet + 1 : 0;
  }
}

}  // namespace bench
