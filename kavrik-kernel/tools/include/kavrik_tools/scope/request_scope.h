#pragma once
// What kind of work a request asks for, from its words alone: issue-tracker
// or to-do work (tracker), document work (docs), code work (code), or a mix
// or no sign at all (mixed). Tracker and docs requests are "guarded": the
// scope gate holds code writes and builds back under them.
//
// Threading: pure functions; the patterns are compiled once and shared
// read-only. Safe from any thread.

#include <string>
#include <string_view>

#include "base/regex.h"

namespace kavrik {

enum class ScopeClass { Tracker, Docs, Code, Mixed };

// "tracker", "docs", "code", "mixed".
std::string_view scope_class_name(ScopeClass scope_class);
// "guarded" for tracker and docs, "open" otherwise.
std::string_view scope_gate_label(ScopeClass scope_class);

struct RequestScope {
  std::string request;
  ScopeClass scope_class = ScopeClass::Mixed;
};

RequestScope classify_request_scope(std::string_view request);

// "class=<label> <gate label> (<request trimmed, first 80 characters, line
// feeds as blanks>)".
std::string scope_log_line(const RequestScope& scope);

// ">\s*>?\s*([\w./-]+)": group 1 is the target of an output redirection.
const base::Regex& scope_redirect_pattern();

}  // namespace kavrik
