#pragma once
// Which fields a list, a view or a summary can use: a column or sort field
// must hold one value per record (listable); a grouping field must have few,
// repeating values (groupable). Dates group only in summaries, by a period.
//
// Threading: pure functions, safe from any thread.

#include "corvanta_core/model.h"

namespace corvanta {

// Choice, status and yes/no fields, and links to one record.
bool groupable(const Field& field);

// Everything but lines fields and links to many records; formula fields
// included. The same test decides which field can be an entity's title.
bool listable(const Field& field);

}  // namespace corvanta
