#pragma once
// Labels shared by summary groups and grouped rows.
//
// Threading: pure functions.

#include <string>
#include <string_view>

#include "corvanta_core/model.h"

namespace corvanta::detail {

// The field's label, else its name in title case.
std::string fieldLabel(const Field& field);
// "No " and the field's label in lower case.
std::string noValueLabel(const Field& field);
// The label for yes; "Not " and the label in lower case for no.
std::string yesNoLabel(const Field& field, bool yes);
// "Mar 2024" for "2024-03"; any other text unchanged.
std::string monthLabel(std::string_view key);
// "Week 5, 2024" for "2024-W05"; any other text unchanged.
std::string weekLabel(std::string_view key);

}  // namespace corvanta::detail
