/*
 * Lays out a flow's ordered statuses in one row, with chevrons between them, and appends a chip
 * when the current status is one of the flow's side statuses. The row is built once, in the
 * constructor; the theme's style sheet colours each step by its "when" property.
 */
#include "corvanta_app/status_stepper.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include <algorithm>

#include "corvanta_app/theme.h"
#include "corvanta_app/value_cells.h"
#include "corvanta_core/naming.h"
#include "line_icons.h"

namespace corvanta {

StatusStepper::StatusStepper(const StatusFlow& flow, const std::optional<std::string>& current,
                             QWidget* parent)
    : QWidget(parent) {
  setObjectName("status-stepper");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  const auto at =
      current ? std::find(flow.order.begin(), flow.order.end(), *current) : flow.order.end();
  // -1 stands for no current status or one outside the order, and leaves each step "after". With
  // the order new, paid, sent and paid as current, the index is 1 and the steps become "before",
  // "current" and "after".
  const std::ptrdiff_t currentIndex = at == flow.order.end() ? -1 : at - flow.order.begin();
  const QColor muted = Ledger::schemeOf(*this).onSurfaceVariant;
  for (std::size_t i = 0; i < flow.order.size(); ++i) {
    if (i > 0) {
      auto* chevron = new QLabel(this);
      chevron->setPixmap(detail::lineIcon(detail::LineIcon::Chevron, muted, 12).pixmap(12, 12));
      row->addWidget(chevron);
    }
    auto* step = new QLabel(QString::fromStdString(titleCase(flow.order[i])), this);
    step->setObjectName(QString::fromStdString("step " + flow.order[i]));
    step->setProperty("role", "step");
    const char* when = "after";
    if (currentIndex >= 0 && std::ptrdiff_t(i) < currentIndex) when = "before";
    if (std::ptrdiff_t(i) == currentIndex) when = "current";
    step->setProperty("when", when);
    row->addWidget(step);
  }
  if (current && std::find(flow.side.begin(), flow.side.end(), *current) != flow.side.end()) {
    row->addSpacing(6);
    row->addWidget(new StatusChip(*current, &flow, this));
  }
  row->addStretch(1);
}

}  // namespace corvanta
