#pragma once
// Labels shared by summary groups and grouped rows.
//
// Threading: pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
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

namespace corvanta::detail {

// A group a list meets: its key (for a yes/no field true or false) and, for
// a link, the linked record's title shown (else "#<id>"); in the order the
// list first shows them.
struct MetGroup {
  base::Json key;
  std::string linkLabel;
};

// Whether a yes/no value counts as yes: true, or the number 1.
bool isYes(const base::Json& value);
// Whether the field's groups come in an order of their own (states,
// options, yes before no) rather than by title or as met.
bool hasFixedOrder(const Field& field);
// Whether the key is one of those the field orders of its own.
bool hasFixedPlace(const Entity& entity, const Field& field, const base::Json& key);
// The groups' indexes in display order: a status field's states in flow
// order, a choice's options, yes before no, links by title ignoring case;
// the other keys as met; no value last.
std::vector<std::size_t> groupOrder(const Entity& entity, const Field& field,
                                    const std::vector<MetGroup>& met);
// The group's heading: "No <field>", the yes/no label, the link's title or
// the key in title case.
std::string groupLabel(const Field& field, const MetGroup& group);

}  // namespace corvanta::detail
