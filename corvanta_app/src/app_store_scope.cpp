/*
 * Gives screens access to the store open above them. A scope is a child object of some widget; a
 * lookup climbs from a widget through its parents until one of them has a scope among its
 * children. When the store changes, setStore tells the callbacks registered through depend.
 */
#include "corvanta_app/app_store_scope.h"

#include <QtWidgets/QWidget>

#include <stdexcept>

namespace corvanta {

AppStoreScope::AppStoreScope(QWidget* owner) : QObject(owner) { setObjectName("app-store-scope"); }

void AppStoreScope::setStore(AppStore* store) {
  if (store == _store) return;
  _store = store;
  // A dependant may forget itself, or others, while it hears.
  const auto dependants = _dependants;
  // Walking the copy keeps the iterators valid; the check against the live map skips callbacks
  // erased earlier in this round.
  for (const auto& [id, onStore] : dependants) {
    if (_dependants.count(id) != 0) onStore(store);
  }
}

AppStoreScope::DependantId AppStoreScope::depend(std::function<void(AppStore*)> onStore) {
  const DependantId id = _next++;
  _dependants.emplace(id, std::move(onStore));
  return id;
}

void AppStoreScope::forget(DependantId id) { _dependants.erase(id); }

AppStoreScope* AppStoreScope::find(const QWidget* widget) {
  for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    // The class has no meta-object of its own, so qobject_cast cannot tell it.
    for (QObject* child : at->children()) {
      if (auto* scope = dynamic_cast<AppStoreScope*>(child)) return scope;
    }
  }
  return nullptr;
}

AppStore& AppStoreScope::of(const QWidget* widget) {
  AppStoreScope* scope = find(widget);
  if (scope == nullptr || scope->store() == nullptr) {
    throw std::logic_error("no open application above this screen");
  }
  return *scope->store();
}

}  // namespace corvanta
