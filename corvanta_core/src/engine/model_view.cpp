// The model graph's layout: a position per entity, kept by entity id.

#include "corvanta_core/engine/corvanta_app.h"

#include "base/sqlite.h"

namespace corvanta {

// Rows are stored by entity id but answered by present name, so a position survives a rename. Rows
// whose entity is not in the model are skipped.
std::map<std::string, LayoutPoint> CorvantaApp::layout() {
  std::map<std::string, std::string> names;
  for (const Entity& entity : _model.entities) names.emplace(entity.id, entity.name);
  base::Statement query = db().prepare("SELECT entity, x, y FROM _cv_layout");
  std::map<std::string, LayoutPoint> out;
  while (query.step()) {
    auto name = names.find(query.getText(0));
    if (name == names.end()) continue;
    out[name->second] = LayoutPoint{query.getDouble(1), query.getDouble(2)};
  }
  return out;
}

// Turns names back into ids before storing, and skips a name the model lacks. It only inserts or
// updates, so entities left out of `positions` keep the place they had.
void CorvantaApp::setLayout(const std::vector<std::pair<std::string, LayoutPoint>>& positions) {
  locked([&] {
    base::Statement upsert = db().prepare(
        "INSERT INTO _cv_layout (entity, x, y) VALUES (?, ?, ?) ON CONFLICT(entity) DO UPDATE "
        "SET x = excluded.x, y = excluded.y");
    for (const auto& [name, point] : positions) {
      const Entity* entity = _model.entity(name);
      if (entity == nullptr) continue;
      upsert.bind(1, entity->id).bind(2, point.x).bind(3, point.y).exec();
    }
  });
}

}  // namespace corvanta
