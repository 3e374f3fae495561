#pragma once
// StatusStepper: a record's main states in order, chevrons between them,
// the current one in the primary colour and bold, those before it in the
// normal text colour, those after it muted (all muted when the current
// state is no main state); a current side state follows as a StatusChip.
//
// Element keys: "status-stepper", "step <state>" (property "when":
// "before", "current" or "after").
//
// Threading: the GUI thread.

#include <QtWidgets/QWidget>

#include <optional>
#include <string>

#include "corvanta_core/model.h"

namespace corvanta {

class StatusStepper final : public QWidget {
 public:
  StatusStepper(const StatusFlow& flow, const std::optional<std::string>& current,
                QWidget* parent = nullptr);
};

}  // namespace corvanta
