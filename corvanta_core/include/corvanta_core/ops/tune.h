#pragma once
// The operation tune: sets one property of the application, of an entity or
// of a field (labels and plurals, help, defaults, the required, unique,
// read-only and hidden flags, an entity's title field, the prefix of its
// auto-number field, the application's currency) and answers with the
// property's new value. Turning unique on or off creates or drops the
// field's unique index.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <string>
#include <string_view>

#include "base/json.h"
#include "corvanta_core/model.h"
#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// prop (required); value (default ""); the target under name or target
// (default "app"). Throws unknown_prop, bad_value, bad_title, no_number,
// needs_field, no_unique, duplicates, no_default and the lookup errors of
// OpContext::target.
std::string tune(OpContext& ctx, const Args& args);

// The default to store for the field from a person's text: null (cleared)
// for a blank text, "null" or "none"; a number, yes/no or text by the
// field's type; "today()" and "now()" for the words today and now on date
// fields. Throws OpError "bad_value" for a text that does not fit the type
// and "no_default" for types that take none.
base::Json parseDefault(const Field& field, std::string_view text);

}  // namespace corvanta
