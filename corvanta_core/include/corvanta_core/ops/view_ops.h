#pragma once
// The operations set_list and set_view: how an entity's own list shows its
// records (columns, sort, grouping) and its saved views (named lists or
// boards with their own filter, columns, sort and grouping, optionally on the
// home page). Run inside the operation framework (see op_context.h); they
// throw OpError with the codes unknown_entity, line_list, missing_argument,
// bad_name, name_taken, bad_kind, no_states, unknown_field, not_listable,
// not_groupable and bad_formula.
//
// Threading: as the operation framework.

#include <string>

#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// entity (required); columns under columns or fields; sort under sort,
// sort_by, order, order_by or sorted_by ("-date", "date newest first");
// grouping under group_by, group or grouped_by. A key given blank clears its
// part; columns [] with no sort or grouping goes back to the derived list.
std::string setList(OpContext& ctx, const Args& args);

// entity and name (under name, view, title or label) required; kind (list or
// board); the filter under filter, where, when, condition or query ("all"
// clears it); the columns, sort and grouping keys of set_list; home under
// home, on_home, pin or pinned. Answers with the view line and how many
// records it shows.
std::string setView(OpContext& ctx, const Args& args);

}  // namespace corvanta
