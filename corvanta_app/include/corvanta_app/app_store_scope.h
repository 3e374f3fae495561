#pragma once
// AppStoreScope: carries the open AppStore down the widget tree, so that any
// screen below the host (pages, pushed pages, and dialogs parented to them)
// reaches the store without passing it along. The host owns the scope and
// sets its store on open and clears it on leave.
//
// Threading: the GUI thread.

#include <QtCore/QObject>

#include <cstdint>
#include <functional>
#include <map>

#include "corvanta_core/store/app_store.h"

class QWidget;

namespace corvanta {

class AppStoreScope final : public QObject {
 public:
  using DependantId = std::uint64_t;

  // The scope lives as a child of `owner` and serves every widget below it.
  explicit AppStoreScope(QWidget* owner);

  // May be null. Dependants hear of it only when the store is another
  // object than before.
  void setStore(AppStore* store);
  AppStore* store() const { return _store; }

  // Called with the new store (or null) whenever it is another object.
  DependantId depend(std::function<void(AppStore*)> onStore);
  void forget(DependantId id);

  // The scope nearest above the widget (the widget itself included, then
  // its parents; a dialog reaches its parent widget's scope); null when
  // there is none.
  static AppStoreScope* find(const QWidget* widget);
  // The open store of the nearest scope. Throws std::logic_error when there
  // is no scope above the widget or it carries no store: a screen that asks
  // lives outside an open application, which is a bug.
  static AppStore& of(const QWidget* widget);

 private:
  AppStore* _store = nullptr;
  std::map<DependantId, std::function<void(AppStore*)>> _dependants;
  DependantId _next = 1;
};

}  // namespace corvanta
