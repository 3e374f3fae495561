#pragma once
// An application with the shop's records whose searches and text indexes
// tests look at: searches as the person makes them, whether an entity's
// index answers them, and FTS5's own check of an index against its table.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "data/data_fixture.h"
#include "engine/search_index.h"

namespace corvanta::testing {

class SearchIndexFixture : public DataTest {
 protected:
  using Ids = std::vector<std::int64_t>;

  // The ids a search of the entity lists, in the list's order, through a
  // fresh record access (no plan kept from before).
  Ids search(const std::string& entity, const std::string& text) {
    Records records(*_app, RecordsOptions{"human", true, nullptr});
    ListOptions options;
    options.search = text;
    Ids out;
    for (const RowData& row : records.list(entity, options)) out.push_back(row.id);
    return out;
  }
  // Whether the entity's searches take candidates from its text index.
  bool ready(const std::string& entity) {
    _app->refresh();
    const Entity* found = _app->model().entity(entity);
    return found != nullptr &&
           detail::readySearchIndex(internals::appDatabase(*_app), *found).has_value();
  }
  void checkIntegrity(const std::string& entity) {
    const std::string index = "\"cv_fts_" + entity + "\"";
    EXPECT_NO_THROW(internals::appDatabase(*_app).exec("INSERT INTO " + index + " (" + index +
                                                       ", rank) VALUES ('integrity-check', 1)"))
        << entity;
  }
};

}  // namespace corvanta::testing
