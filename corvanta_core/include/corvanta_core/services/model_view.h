#pragma once
// ModelView: what the screens read of an open application's model: the
// model itself, its stored version, its outline text and the positions of
// the entities in the model graph.
//
// Implemented by CorvantaApp; a screen takes this interface instead of the
// whole engine, and a controller test may hand it a fake.
//
// Threading: use from the GUI thread (the application's run loop).

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "corvanta_core/engine/archive_item.h"
#include "corvanta_core/model.h"

namespace corvanta {

class ModelView {
 public:
  virtual ~ModelView() = default;

  // The model loaded last; refresh() first to see one stored since by
  // another process. The reference stays valid until the model is next
  // replaced (modelGeneration() changes).
  virtual const AppModel& model() const = 0;
  // Grows by one whenever model() is replaced.
  virtual std::uint64_t modelGeneration() const = 0;
  // The version model() was loaded from.
  virtual std::int64_t loadedVersion() const = 0;
  // The newest stored model version, read from the database each time.
  virtual std::int64_t version() = 0;
  // Brings model() and loadedVersion() up to the newest stored version.
  virtual void refresh() = 0;

  // The outline text of the newest stored model, compact or in the expanded
  // form that the outline page edits.
  virtual std::string outline(bool expanded = false) = 0;

  // Positions of the entities of the model that have one, by name.
  virtual std::map<std::string, LayoutPoint> layout() = 0;
  // Stores the positions by entity id (so they survive renames); names that
  // are no entity are skipped. Makes no model version and no turn.
  virtual void setLayout(const std::vector<std::pair<std::string, LayoutPoint>>& positions) = 0;
};

}  // namespace corvanta
