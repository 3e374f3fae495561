#pragma once
// ConsentBanner: the open consent asks of the application above the shell's
// page. The agent may not make a change that empties stored values on its
// own: the engine keeps its attempt as a consent ask, and the person allows
// or refuses it here. With no open ask the banner takes no space.
//
// Element keys: "consent-banner", per ask "consent-ask <id>" with the
// buttons "consent-keep <id>" and "consent-allow <id>".
//
// Threading: the GUI thread. The store must outlive the banner.

#include <QtWidgets/QFrame>

#include <cstdint>
#include <functional>
#include <string>

#include "corvanta_core/store/app_store.h"

namespace corvanta {

class ConsentBanner final : public QFrame {
 public:
  // `message` shows a passing message in the window (may be empty).
  ConsentBanner(AppStore& store, std::function<void(const std::string&)> message,
                QWidget* parent = nullptr);

  // Reads the open asks again and draws one row each, oldest first.
  void redraw();
  // Answers one ask: allowing applies the change with consent.
  void answer(std::int64_t askId, bool allow);

 private:
  AppStore& _store;
  std::function<void(const std::string&)> _message;
};

}  // namespace corvanta
