#pragma once
// The skills compiled into the program. Each turn policy offers a list of
// them beside the skills found in skill folders: the general policy the
// four general skills (documents, files, reports, web research), the
// coding policy the ten coding skills (design, debugging, review and the
// like), the unattended policy both, general first. A folder skill of the
// same name hides a built-in one.
//
// Each document is a frontmatter block ("---", "name: …",
// "description: …", "---") followed by a level-one heading and numbered
// steps, one per line, ending with a line feed; none has trigger words or
// autoload. Documents are parsed with parse_builtin_skill, so each skill's
// path reads "<built-in>/<name>.md".
//
// Threading: the texts are immutable; the functions build a new list on
// every call and are safe from any thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_tools/tool_base/skill.h"

namespace kavrik {

// The documents of the coding skills, in their order: architecture,
// bug_fix, code_review, documentation, git_workflow, performance,
// python_best_practices, refactor, security_review, test_driven.
std::span<const std::string_view> builtin_coding_skill_texts();

// The documents of the general skills, in their order: doc_digest,
// file_organizer, markdown_report, web_research.
std::span<const std::string_view> builtin_general_skill_texts();

// The skills of the documents, in order. A document that does not parse is
// left out after the warning "built-in skill unreadable: <error>" in the
// log named `log_name`; the others are still read.
std::vector<Skill> parse_builtin_skill_texts(std::span<const std::string_view> texts,
                                             const std::string& log_name);

// The coding policy's skills (log "kavrik.coding").
std::vector<Skill> builtin_coding_skills();

// The general policy's skills (log "kavrik.general").
std::vector<Skill> builtin_general_skills();

// The unattended policy's skills: the general skills followed by the
// coding skills. The skills listing shows these too.
std::vector<Skill> builtin_skills();

}  // namespace kavrik
