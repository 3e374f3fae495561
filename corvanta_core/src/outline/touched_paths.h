#pragma once
// The touched paths of the calls the outline merge follows, one function per
// operation (see touchedPaths); the operation table names them. Each takes
// the call's argument map; an absent argument reads as the empty text.
//
// Threading: pure functions, safe from any thread.

#include <string>
#include <vector>

#include "base/json.h"

namespace corvanta::detail::touched {

using Paths = std::vector<std::string>;

// "<name>".
Paths entity(const base::Json& args);
// "<entity>.<name>": fields, formulas, transitions, rules, views, automations.
Paths entityPart(const base::Json& args);
// "<from>.<name>".
Paths link(const base::Json& args);
// "<entity>.<name>" and "<child>".
Paths lines(const base::Json& args);
// "<entity>.#states".
Paths states(const base::Json& args);
// "<entity>.list".
Paths list(const base::Json& args);
// "<automation>".
Paths step(const base::Json& args);
// "summary.<name>".
Paths summary(const base::Json& args);
// "<name>#note".
Paths note(const base::Json& args);
// "<name>", "<name>#note", "<name>.*" and the new path.
Paths rename(const base::Json& args);
// "<name>", "<name>#note", "<name>.*".
Paths remove(const base::Json& args);

}  // namespace corvanta::detail::touched
