#pragma once
// RelatedLists: below a stored record, the records of other entities that
// refer to it, one choice chip per referring (entity, field) pair ("Invoices",
// or "Invoices (Bill To)" when the field is not named after the record's
// entity), and for the selected pair a table of its records (the list
// page's table, which reads them a window at a time as it scrolls, off
// the GUI thread), or "No
// <plural> yet". Choosing a row opens that record.
//
// Element keys: "related-lists", "related <entity>.<field>" (the chips),
// "related-table", "related-none".
//
// Threading: the GUI thread. The store must outlive the widget.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/store/app_store.h"

class QVBoxLayout;

namespace corvanta {

namespace detail {
class ReadSlot;
}

class RelatedLists final : public QWidget {
 public:
  using Open = std::function<void(const std::string& entity, std::int64_t id)>;
  // (entity name, field name) pairs, in the order Records::relatedLists
  // gives them.
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  RelatedLists(AppStore& store, std::string entity, std::int64_t id, Pairs pairs, Open open,
               QWidget* parent = nullptr);

  // Selects the pair at the position (clamped to the list) and redraws.
  void select(std::size_t position);

 private:
  void redraw();

  AppStore& _store;
  std::string _entity;
  std::int64_t _id;
  Pairs _pairs;
  Open _open;
  std::size_t _selected = 0;
  // The table's windows, read off the GUI thread.
  detail::ReadSlot* _windows;
  QWidget* _content = nullptr;
  QVBoxLayout* _column = nullptr;
};

}  // namespace corvanta
