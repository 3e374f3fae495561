#pragma once
// An engine over a fresh folder whose model is stored as version 1, with the
// tables of its entities made as the operations make them.

#include <filesystem>
#include <memory>

#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/ops/op_context.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/testing/app_internals.h"

namespace bench {

inline std::unique_ptr<corvanta::CorvantaApp> appWithModel(const std::filesystem::path& folder,
                                                           const corvanta::AppModel& model,
                                                           corvanta::EngineOptions options = {}) {
  auto app = corvanta::CorvantaApp::open(folder.string(), options);
  corvanta::OpContext ctx(model, corvanta::internals::appDatabase(*app), 1);
  for (const corvanta::Entity& entity : model.entities) corvanta::createTable(ctx, entity);
  corvanta::syncIndexes(corvanta::internals::appDatabase(*app), model);
  corvanta::internals::appDatabase(*app)
      .prepare("INSERT INTO _cv_model (version, json) VALUES (1, ?)")
      .bind(1, model.toJsonText())
      .exec();
  app->refresh();
  return app;
}

}  // namespace bench
