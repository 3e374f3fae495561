#include "corvanta_core/ops/row_log.h"

namespace corvanta {

void createRowLog(base::Database& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS _cv_rows (seq INTEGER NOT NULL, entity TEXT NOT NULL, "
      "row INTEGER NOT NULL, before TEXT)");
}

}  // namespace corvanta
