// The automation inbox and the asks rail in the slots of the home page and
// the list page.

#include <QtCore/QPointer>

#include "corvanta_app/automation_ui.h"
#include "corvanta_app/shell.h"

namespace corvanta {
namespace {

// The options, with short texts sent to the shell above `screen` unless
// they have a sink of their own.
AutomationUiOptions forScreen(AutomationUiOptions ui, QWidget* screen) {
  if (ui.message) return ui;
  ui.message = [screen = QPointer<QWidget>(screen)](const std::string& text) {
    for (QWidget* at = screen.data(); at != nullptr; at = at->parentWidget()) {
      if (auto* shell = dynamic_cast<Shell*>(at)) return shell->showMessage(text);
    }
  };
  return ui;
}

}  // namespace

HomePageOptions withAutomationInbox(HomePageOptions options, AutomationUiOptions ui) {
  options.inbox = [ui](AppStore& store, OpenEntityRecord open, QWidget* parent) -> QWidget* {
    return new AutomationInbox(store, std::move(open), forScreen(ui, parent), parent);
  };
  return options;
}

ListPageOptions withAsksRail(ListPageOptions options, AutomationUiOptions ui) {
  options.rail.has = [](AppStore& store, const std::string& entity) {
    return AsksRail::has(store, entity);
  };
  options.rail.build = [ui](AppStore& store, const std::string& entity, OpenRecord open,
                            QWidget* parent) -> QWidget* {
    return new AsksRail(
        store, entity, [open = std::move(open)](std::int64_t id) { open(id); },
        forScreen(ui, parent), parent);
  };
  return options;
}

}  // namespace corvanta
